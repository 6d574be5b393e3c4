# Message files: every messages/*.msg is compiled by tools/msgc into the
# default language directory of the installation tree,
#   ${QZ_INSTALL_ROOT}/varnel/files/english/{fast_v4.mnx,slow_v4.mnx}
# (QZ_SYSTEM/varnel is the installation base, "files" its files directory).
# A malformed line or a status number defined twice fails the build.
set(QZ_MSGC_PYTHON /usr/bin/python3)
set(QZ_MSGC_SCRIPT ${PROJECT_SOURCE_DIR}/tools/msgc/msgc.py)
set(QZ_MSG_LANGDIR ${QZ_INSTALL_ROOT}/varnel/files/english)

file(GLOB qz_msg_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/messages/*.msg)
list(SORT qz_msg_sources)

add_custom_command(
  OUTPUT ${QZ_MSG_LANGDIR}/fast_v4.mnx ${QZ_MSG_LANGDIR}/slow_v4.mnx
  COMMAND ${QZ_MSGC_PYTHON} ${QZ_MSGC_SCRIPT} -o ${QZ_MSG_LANGDIR} ${qz_msg_sources}
  DEPENDS ${qz_msg_sources} ${QZ_MSGC_SCRIPT}
  COMMENT "Compiling message texts into ${QZ_MSG_LANGDIR}"
  VERBATIM)
add_custom_target(qz_messages ALL
  DEPENDS ${QZ_MSG_LANGDIR}/fast_v4.mnx ${QZ_MSG_LANGDIR}/slow_v4.mnx)

# Anything linked with the library may look texts up: build them first.
add_dependencies(cl qz_messages)

# The message tests run the compiler on small sources of their own.
foreach(name er_msgfile_test er_lookup_test er_msgc_test)
  qz_test_target(t ${name})
  if(t)
    target_compile_definitions(${t} PRIVATE
      QZ_MSGC_PYTHON="${QZ_MSGC_PYTHON}" QZ_MSGC_SCRIPT="${QZ_MSGC_SCRIPT}"
      QZ_MSG_SOURCE_DIR="${PROJECT_SOURCE_DIR}/messages")
  endif()
endforeach()
