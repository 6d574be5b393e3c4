# Time zones: tools/tzconv converts the system's compiled tz files into zone
# files below ${QZ_INSTALL_ROOT}/varnel/files/zoneinfo (docs/zone-files.md)
# and writes the configuration entries that name them,
#   qz.*.tz.<zone name>: <path below zoneinfo>
# into the fragment ${QZ_CONFIG_FRAGMENT_DIR}/tm_zones.dat, from which the
# configuration store rules assemble files/config.dat.
set(QZ_TZCONV_PYTHON /usr/bin/python3)
set(QZ_TZCONV_SCRIPT ${PROJECT_SOURCE_DIR}/tools/tzconv/tzconv.py)
set(QZ_TZ_SOURCE /usr/share/zoneinfo)
set(QZ_ZONEINFO_DIR ${QZ_INSTALL_ROOT}/varnel/files/zoneinfo)
if(NOT DEFINED QZ_CONFIG_FRAGMENT_DIR)
  set(QZ_CONFIG_FRAGMENT_DIR ${CMAKE_BINARY_DIR}/config.d)
endif()
set(QZ_TZ_CONFIG ${QZ_CONFIG_FRAGMENT_DIR}/tm_zones.dat)

# NAME=PATH: the name callers ask for (QZ_TIMEZONE_NAME) and the tz file.
# QZGMT is the built-in zone, also shipped as a file; the rest cover both
# hemispheres' daylight saving and zones without it.
set(QZ_TZ_ZONES
  QZGMT=Etc/GMT
  GMT=Etc/GMT
  UTC=Etc/UTC
  EUROPE-BERLIN=Europe/Berlin
  EUROPE-LONDON=Europe/London
  EUROPE-MOSCOW=Europe/Moscow
  AMERICA-NEW_YORK=America/New_York
  AMERICA-CHICAGO=America/Chicago
  AMERICA-LOS_ANGELES=America/Los_Angeles
  AMERICA-SAO_PAULO=America/Sao_Paulo
  AUSTRALIA-SYDNEY=Australia/Sydney
  PACIFIC-AUCKLAND=Pacific/Auckland
  ASIA-KOLKATA=Asia/Kolkata
  ASIA-TOKYO=Asia/Tokyo)

set(qz_tz_outputs ${QZ_TZ_CONFIG})
foreach(z ${QZ_TZ_ZONES})
  string(REGEX REPLACE "^[^=]*=" "" rel ${z})
  list(APPEND qz_tz_outputs ${QZ_ZONEINFO_DIR}/${rel})
endforeach()
list(REMOVE_DUPLICATES qz_tz_outputs)

add_custom_command(
  OUTPUT ${qz_tz_outputs}
  COMMAND ${QZ_TZCONV_PYTHON} ${QZ_TZCONV_SCRIPT} --zoneinfo ${QZ_TZ_SOURCE}
          --out ${QZ_ZONEINFO_DIR} --config ${QZ_TZ_CONFIG} ${QZ_TZ_ZONES}
  DEPENDS ${QZ_TZCONV_SCRIPT}
  COMMENT "Converting time zones into ${QZ_ZONEINFO_DIR}"
  VERBATIM)
add_custom_target(qz_zoneinfo ALL DEPENDS ${qz_tz_outputs})
add_dependencies(cl qz_zoneinfo)

# The zone tests read the converted files and the golden values.
foreach(name tm_zone_test tm_tzinit_test)
  qz_test_target(t ${name})
  if(t)
    target_compile_definitions(${t} PRIVATE
      QZ_TZ_CONFIG="${QZ_TZ_CONFIG}"
      QZ_TZ_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/testdata/zone_golden.txt")
  endif()
endforeach()
