# The configuration store's files in the admin directory of the built tree
# (the files directory, docs/installation-tree.md): config.dat assembled
# from install/config.dat and the fragments other rules write into
# ${QZ_CONFIG_FRAGMENT_DIR} (for example the time-zone entries), and
# protect.dat. Rebuilt on every build; a file is only rewritten when its
# text changes.
if(NOT DEFINED QZ_CONFIG_FRAGMENT_DIR)
  set(QZ_CONFIG_FRAGMENT_DIR ${CMAKE_BINARY_DIR}/config.d)
endif()
add_custom_target(qz_config_store ALL
  COMMAND ${CMAKE_COMMAND} -DSEED_DIR=${CMAKE_CURRENT_LIST_DIR}/install
          -DFRAGMENTS=${QZ_CONFIG_FRAGMENT_DIR}
          -DOUT_DIR=${QZ_INSTALL_ROOT}/varnel/files
          -P ${CMAKE_CURRENT_LIST_DIR}/install/assemble.cmake
  COMMENT "Assembling config.dat and protect.dat"
  VERBATIM)
add_dependencies(cl qz_config_store)

# Fragment writers may be defined after this file: order them first once
# the directory is read.
function(qz_config_store_order)
  foreach(t qz_install_tree qz_zoneinfo)
    if(TARGET ${t})
      add_dependencies(qz_config_store ${t})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL qz_config_store_order)
