# The reporter test reads the facility's status header to walk every status
# it defines: it gets the header's path from the build, not from __FILE__
# (a compiler cache may make that relative).
qz_test_target(t adx_error_test)
if(t)
  target_compile_definitions(${t} PRIVATE
    QZ_ADERR_HEADER="${PROJECT_SOURCE_DIR}/common/hdr/aderr.h")
endif()
