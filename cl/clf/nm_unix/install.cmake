# The skeleton of the installation tree (docs/installation-tree.md): the
# standard directories below ${QZ_INSTALL_ROOT}/varnel and an empty symbol
# table in the files directory, which is the built tree's admin directory.
# An existing symbol.tbl is left alone.
set(QZ_INSTALL_BASE ${QZ_INSTALL_ROOT}/varnel)
add_custom_target(qz_install_tree ALL
  COMMAND ${CMAKE_COMMAND} -DBASE=${QZ_INSTALL_BASE}
          -P ${CMAKE_CURRENT_LIST_DIR}/mktree.cmake
  COMMENT "Making the installation tree ${QZ_INSTALL_BASE}"
  VERBATIM)
add_dependencies(cl qz_install_tree)
