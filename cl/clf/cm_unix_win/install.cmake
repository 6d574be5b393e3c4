# Character sets: the description files the installation ships
# (docs/charset-desc.md), written by tools/unicode/gen_desc_chx.py into
# ${QZ_INSTALL_ROOT}/varnel/files/charsets/<name>/desc.chx.
set(QZ_CHARSETS_DIR ${QZ_INSTALL_ROOT}/varnel/files/charsets)
set(QZ_DESC_CHX_SCRIPT ${PROJECT_SOURCE_DIR}/tools/unicode/gen_desc_chx.py)
set(qz_desc_outputs ${QZ_CHARSETS_DIR}/iso88591/desc.chx ${QZ_CHARSETS_DIR}/utf8/desc.chx)
add_custom_command(
  OUTPUT ${qz_desc_outputs}
  COMMAND /usr/bin/python3 ${QZ_DESC_CHX_SCRIPT} ${QZ_CHARSETS_DIR}
  DEPENDS ${QZ_DESC_CHX_SCRIPT}
  COMMENT "Writing character-set description files into ${QZ_CHARSETS_DIR}"
  VERBATIM)
add_custom_target(qz_charsets ALL DEPENDS ${qz_desc_outputs})
add_dependencies(cl qz_charsets)
