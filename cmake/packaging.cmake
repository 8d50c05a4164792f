# The Debian packages, built by CPack (scripts/package): from the 64-bit build
# the runtime library (libkestal1), its development files (libkestal-dev) and
# the tool (kestal-check, with the simulated host as a private library); from
# the 32-bit build the runtime library under /usr/lib32 (lib32kestal1). Each
# package carries its copyright file and Debian changelog.
set(KESTAL_DEB_SOURCE kestal)
set(KESTAL_DEB_RELEASE 1)
set(KESTAL_DEB_VERSION ${PROJECT_VERSION}-${KESTAL_DEB_RELEASE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KESTAL_DEB_SOURCE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libkestal maintainers <kestal-maintainers@example.org>")
# Each package's description is its component's: the first line the synopsis.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTAL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${KESTAL_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool links libkestal of its sibling package: dpkg-shlibdeps is shown the
# runtime package's tree (relative to each package's own), and the tool
# depends on that package by name. Its private simulated host is its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../runtime/usr/${KESTAL_LIBDIR} ./usr/${KESTAL_LIBDIR}/kestal-check)
# The 32-bit library takes its C and C++ runtimes from /usr/lib32
# (libc6-i386, lib32stdc++6, lib32gcc-s1): shown first, so that the i386
# architecture's own libc6:i386, where it is installed (for the 32-bit
# tool's libcrypto), is not what an amd64 package is made to depend on.
if(KESTAL_BUILD32)
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/lib32 /lib32)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/dist)

# Each package's documentation directory: the copyright file and the Debian
# changelog, compressed as Debian compresses it (no name, no date: the same
# bytes each time).
# The date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP KESTAL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
function(kestal_package_docs component package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
                ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

if(KESTAL_BUILD32)
  set(CPACK_COMPONENTS_ALL runtime)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME lib32kestal1)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "drafting object constancy checks inside a CAD host (32-bit)\nlibkestal runs inside the process of a CAD host of the earlier, 32-bit\ninterface generation and checks that an operation left every drafting\nobject of the work part as it was. This is its 32-bit shared library.")
else()
  set(CPACK_COMPONENTS_ALL runtime dev tool)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkestal1)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "drafting object constancy checks inside a CAD host\nlibkestal runs inside the process of a CAD host and checks that an\noperation left every drafting object of the work part as it was. This is\nits 64-bit shared library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkestal-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkestal1 (= ${KESTAL_DEB_VERSION})")
  set(CPACK_COMPONENT_DEV_DESCRIPTION "drafting object constancy checks inside a CAD host (development files)\nThe headers of libkestal, its CMake package (find_package(kestal)) and\nits pkg-config file, for building a host plug-in that uses it.")
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kestal-check)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libkestal1 (= ${KESTAL_DEB_VERSION})")
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "checks that two part file states keep their drafting objects constant\nkestal-check records a part file, puts a second one in its place as the\nupdate, checks with libkestal and writes the verdict, the report and the\ndifferences as text, JSON, JUnit or an HTML page. It runs on a simulated\nhost, a private library of the package.")
  kestal_package_docs(dev libkestal-dev)
  kestal_package_docs(tool kestal-check)
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The runtime library's shlibs file, so that what links it depends on it, and
# the trigger that runs ldconfig when it is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
# ... and no maintainer script calling ldconfig beside that trigger.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/no-ldconfig-scripts.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
kestal_package_docs(runtime ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME})

include(CPack)
