# The registry test compares its walk with a golden list.
if(TARGET mo_registry_test)
  target_compile_definitions(mo_registry_test PRIVATE
    MO_WALK_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/testdata/mo_walk_golden.txt")
endif()
