# The registry test compares its walk with a golden list.
qz_test_target(t mo_registry_test)
if(t)
  target_compile_definitions(${t} PRIVATE
    MO_WALK_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/testdata/mo_walk_golden.txt")
endif()
