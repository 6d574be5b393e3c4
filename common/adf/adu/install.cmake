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

# The Unicode collation file "udefault" and its note, made by
# tools/unicode/gen_udefault.py from Perl's allkeys.txt and Python's
# unicodedata and written into the admin directory's collation directory.
set(QZ_COLLATION_DIR ${QZ_INSTALL_ROOT}/varnel/files/collation)
set(QZ_UDEFAULT_SCRIPT ${PROJECT_SOURCE_DIR}/tools/unicode/gen_udefault.py)
add_custom_command(
  OUTPUT ${QZ_COLLATION_DIR}/udefault ${QZ_COLLATION_DIR}/udefault.txt
  COMMAND /usr/bin/python3 ${QZ_UDEFAULT_SCRIPT} ${QZ_COLLATION_DIR}
  DEPENDS ${QZ_UDEFAULT_SCRIPT}
  COMMENT "Writing the Unicode collation file into ${QZ_COLLATION_DIR}"
  VERBATIM)
add_custom_target(qz_udefault ALL DEPENDS ${QZ_COLLATION_DIR}/udefault)
add_dependencies(adu qz_udefault)
