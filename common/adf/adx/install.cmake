# The reporter test reads the facility's status header to walk every status
# it defines: it gets the header's path from the build, not from __FILE__
# (a compiler cache may make that relative).
if(TARGET adx_error_test)
  target_compile_definitions(adx_error_test PRIVATE
    QZ_ADERR_HEADER="${PROJECT_SOURCE_DIR}/common/hdr/aderr.h")
endif()
