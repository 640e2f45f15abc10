# What `cmake --install` puts where, in three components:
#   runtime      the programs, the launcher entry, the icons, the AppStream metadata and the
#                manual pages (the package "tolvo");
#   library      the codec's shared library libtolvo.so.2.3 (the package "libtolvo2.3");
#   development  the codec's static libraries, the link libtolvo.so, the headers and their
#                reference documentation, the CMake package and the pkg-config file (the
#                package "tolvo-dev").
# The window and the converter (app/) are programs, not part of the library.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVO_APP_ID com.kelpra.Tolvo)

# What is installed keeps its debugging information in Release builds too (it changes no
# code): the Debian packages ship the programs and the library stripped, with the
# information apart in -dbgsym packages.
foreach(target tolvo_platform tolvo_color tolvo_gif tolvo_render tolvo_shared tolvo_pictures
               tolvo_app tolvo_gif_tool tolvo tolvo-gif tolvo_gui tolvo-window)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-g>)
  endif()
endforeach()

# Programs; the window program is tolvo's own, in a private folder.
install(TARGETS tolvo tolvo-gif RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(TARGET tolvo-window)
  install(TARGETS tolvo-window RUNTIME DESTINATION ${TOLVO_WINDOW_INSTALL_DIR}
          COMPONENT runtime)
endif()

# The applications menu: launcher entry, AppStream metadata and the icon in the hicolor
# theme (tools/make_icon.py draws the PNGs and the SVG from the window's own icon).
install(FILES data/${TOLVO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
install(FILES data/${TOLVO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)
install(FILES data/icons/${TOLVO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES data/icons/${size}/${TOLVO_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT runtime)
endforeach()

# Manual pages, compressed as Debian ships them (-n: no name or time in the header, so the
# package is the same from one build to the next).
find_program(TOLVO_GZIP gzip REQUIRED)
set(manuals)
foreach(page tolvo.1 tolvo-gif.1)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/data/${page}
                             ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
                     COMMAND ${TOLVO_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
                     DEPENDS data/${page} VERBATIM)
  list(APPEND manuals ${compressed})
endforeach()
add_custom_target(tolvo_manuals ALL DEPENDS ${manuals})
install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The codec: one static library per layer, headers under include/tolvo/ so that users write
# the same #include "gif/gif_image.h" as the code itself; and the whole codec as one shared
# library, libtolvo.so.2.3. Tolvo::codec is the shared library, Tolvo::codec_static the
# static layers together (Tolvo::platform ... Tolvo::render each alone).
set(codec_layers tolvo_platform tolvo_color tolvo_gif tolvo_render)
foreach(layer ${codec_layers})
  string(REPLACE "tolvo_" "" export_name ${layer})
  set_target_properties(${layer} PROPERTIES EXPORT_NAME ${export_name})
  install(DIRECTORY ${export_name}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvo/${export_name}
          COMPONENT development FILES_MATCHING PATTERN "*.h")
endforeach()
set_target_properties(tolvo_codec PROPERTIES EXPORT_NAME codec_static)
set_target_properties(tolvo_shared PROPERTIES EXPORT_NAME codec)
install(TARGETS ${codec_layers} tolvo_codec EXPORT TolvoTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS tolvo_shared EXPORT TolvoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvo)
install(EXPORT TolvoTargets NAMESPACE Tolvo:: DESTINATION ${cmake_dir} COMPONENT development)
configure_package_config_file(cmake/TolvoConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/TolvoConfig.cmake
                              INSTALL_DESTINATION ${cmake_dir})
# The codec's interface may change between minor versions.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvoConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvoConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TolvoConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so a copy installed anywhere
# (a scratch prefix, an unpacked package) points at its own headers and libraries.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TOLVO_PC_TO_PREFIX /${pkgconfig_dir} /)
string(REGEX REPLACE "/$" "" TOLVO_PC_TO_PREFIX "${TOLVO_PC_TO_PREFIX}")
configure_file(cmake/tolvo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvo.pc DESTINATION ${pkgconfig_dir}
        COMPONENT development)

# Reference documentation of the codec's headers, generated by Doxygen when it is installed
# (tools/install-deps.sh installs it); without it the build goes on without documentation.
find_program(TOLVO_DOXYGEN doxygen)
if(TOLVO_DOXYGEN)
  set(TOLVO_DOC_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc)
  set(TOLVO_DOC_INPUT)
  foreach(folder platform color gif render)
    string(APPEND TOLVO_DOC_INPUT " \"${CMAKE_CURRENT_SOURCE_DIR}/${folder}\"")
  endforeach()
  configure_file(cmake/Doxyfile.in ${TOLVO_DOC_DIR}/Doxyfile @ONLY)
  file(GLOB TOLVO_PUBLIC_HEADERS CONFIGURE_DEPENDS platform/*.h color/*.h gif/*.h render/*.h)
  add_custom_command(OUTPUT ${TOLVO_DOC_DIR}/html/index.html
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLVO_DOC_DIR}/html
                     COMMAND ${TOLVO_DOXYGEN} ${TOLVO_DOC_DIR}/Doxyfile
                     DEPENDS ${TOLVO_PUBLIC_HEADERS} cmake/Doxyfile.in
                     WORKING_DIRECTORY ${TOLVO_DOC_DIR} VERBATIM)
  add_custom_target(tolvo_docs ALL DEPENDS ${TOLVO_DOC_DIR}/html/index.html)
  install(DIRECTORY ${TOLVO_DOC_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvo-dev/html
          COMPONENT development)
else()
  message(STATUS "doxygen not found: the codec's reference documentation is not built")
endif()

# The Debian packages: cpack (or tools/package.sh) writes tolvo_2.3-1_amd64.deb,
# libtolvo2.3_2.3-1_amd64.deb and tolvo-dev_2.3-1_amd64.deb, and their debugging symbols
# apart (tolvo-dbgsym_2.3-1_amd64.ddeb, ...): the packaged programs and library are stripped.
set(TOLVO_LIBRARY_PACKAGE libtolvo${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
# Each package carries the copyright file and the Debian changelog in its documentation folder.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/data/debian/changelog
                           ${changelog}
                   COMMAND ${TOLVO_GZIP} -9nf ${changelog}
                   DEPENDS data/debian/changelog VERBATIM)
add_custom_target(tolvo_changelog ALL DEPENDS ${changelog}.gz)
foreach(component_package runtime:tolvo library:${TOLVO_LIBRARY_PACKAGE} development:tolvo-dev)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES data/debian/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # lintian's findings that do not apply, each with its reason (data/lintian/).
  string(REGEX REPLACE "[0-9.]+$" "" overrides ${package})
  install(FILES data/lintian/${overrides} RENAME ${package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()
# dpkg runs ldconfig after the library package is installed or removed.
configure_file(data/debian/libtolvo.triggers ${CMAKE_CURRENT_BINARY_DIR}/debian/library/triggers
               COPYONLY)

set(CPACK_PACKAGE_NAME tolvo)
set(CPACK_PACKAGE_VENDOR Kelpra)
set(CPACK_PACKAGE_CONTACT "Kelpra Tolvo developers <tolvo@kelpra.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tolvo.kelpra.invalid/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvo)
# Stripped programs and library; their debugging information goes to -dbgsym packages.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tolvo)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
# The runtime libraries (Qt, the C library) come from dpkg-shlibdeps; libpng and libjpeg are
# loaded when a PNG or JPEG file is first used, which dpkg-shlibdeps cannot see: their
# packages are named here, with the versions their shlibs files ask for.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libpng16-16 (>= 1.6.2-1), libjpeg62-turbo (>= 1:2.1.5)")
# Descriptions: the summary line, then the long text (CPack indents it; lines stay within 80
# columns).
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "BMP to GIF converter
Tolvo converts BMP pictures to GIF files, optionally with one color made
transparent and optionally interlaced, and GIF files back to bitmaps, in one
small window or from the command line. tolvo-gif offers the commands of its
GIF codec on the terminal.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${TOLVO_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS ON)
# The shlibs file tells packages built against the library which version they need; the
# interface may change between minor versions, which the SONAME (libtolvo.so.2.3) follows.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/library/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "GIF codec of Tolvo (shared library)
The GIF87a/89a codec of Tolvo as a C++20 shared library on the standard library
alone: reading and writing every block, LZW and run-length coding, color
reduction with an octree quantizer and ditherers, rendering of frames.
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME tolvo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${TOLVO_LIBRARY_PACKAGE} (= ${PROJECT_VERSION}-1), libstdc++-12-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "GIF codec of Tolvo (development files)
The GIF87a/89a codec of Tolvo as a C++20 library on the standard library alone:
reading and writing every block, LZW and run-length coding, color reduction
with an octree quantizer and ditherers, rendering of frames.
.
This package holds the headers, the static libraries, the CMake package
(find_package(Tolvo), targets Tolvo::codec and Tolvo::codec_static), the
pkg-config file tolvo.pc and the reference documentation.")
include(CPack)
