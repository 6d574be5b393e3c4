# Character-set maps: "default" (which the datatype facility's start-up
# cannot do without), the maps of a few single-byte sets and the alias table
# "aliasmaptbl", made by tools/ucmap/gen_ucharmaps.py from the C library's
# character-set descriptions on this machine and written into the admin
# directory's ucharmaps (docs/charset-maps.md).
set(QZ_UCHARMAPS_DIR ${QZ_INSTALL_ROOT}/varnel/files/ucharmaps)
set(QZ_UCHARMAPS_SCRIPT ${PROJECT_SOURCE_DIR}/tools/ucmap/gen_ucharmaps.py)
set(qz_ucharmaps_outputs ${QZ_UCHARMAPS_DIR}/default ${QZ_UCHARMAPS_DIR}/aliasmaptbl)
add_custom_command(
  OUTPUT ${qz_ucharmaps_outputs}
  COMMAND /usr/bin/python3 ${QZ_UCHARMAPS_SCRIPT} ${QZ_UCHARMAPS_DIR}
  DEPENDS ${QZ_UCHARMAPS_SCRIPT}
  COMMENT "Writing character-set maps into ${QZ_UCHARMAPS_DIR}"
  VERBATIM)
add_custom_target(qz_ucharmaps ALL DEPENDS ${qz_ucharmaps_outputs})
add_dependencies(adu qz_ucharmaps)
