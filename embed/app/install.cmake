# ordaudit's own tests: the usage test runs the built tool; the end-to-end
# test runs it against the stand-in servers on the sample database "tpch"
# and checks its report line against PostgreSQL's own computation.
qz_test_target(t app_usage_test)
if(TARGET ordaudit AND t)
  add_dependencies(${t} ordaudit)
endif()

if(TARGET ordaudit)
  add_test(NAME ordaudit_standin
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/ordaudit_e2e.py
            --tool $<TARGET_FILE:ordaudit>
            --env ${CMAKE_BINARY_DIR}/standin/env
            --system ${QZ_INSTALL_ROOT}
            --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(ordaudit_standin PROPERTIES
    FIXTURES_REQUIRED standin
    TIMEOUT 300
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()

# The hostile-server suite: its own small servers break one stage of the
# dialogue at a time; it needs no database, so no fixture. Its COST starts
# it first in a fresh tree (tools/standin/CMakeLists.txt says why).
if(TARGET ordaudit)
  add_test(NAME ordaudit_hostile_standin
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/hostile_e2e.py
            --tool $<TARGET_FILE:ordaudit>
            --system ${QZ_INSTALL_ROOT})
  set_tests_properties(ordaudit_hostile_standin PROPERTIES
    LABELS standin
    TIMEOUT 600
    COST 21
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()
