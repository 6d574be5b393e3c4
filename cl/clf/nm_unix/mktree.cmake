# Run as: cmake -DBASE=<QZ_SYSTEM>/varnel -P mktree.cmake
foreach(d bin lib lib/lp32 lib/lp64 files files/english files/charsets
          files/zoneinfo files/dynamic files/collation files/ucharmaps)
  file(MAKE_DIRECTORY ${BASE}/${d})
endforeach()
# Key files of shared-memory segments.
file(MAKE_DIRECTORY ${BASE}/files/memory)
if(NOT EXISTS ${BASE}/files/symbol.tbl)
  file(WRITE ${BASE}/files/symbol.tbl "")
  file(CHMOD ${BASE}/files/symbol.tbl
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
