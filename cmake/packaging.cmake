# The release layout (scripts/package): the executable beside `_internal`,
# which holds its own shared libraries and Qt plugins.
#
# The executable looks in `_internal` first. An RPATH rather than a RUNPATH,
# so the libraries it loads find their own dependencies there too. A build
# tree has no `_internal`, so builds run on the system's libraries.
set_property(TARGET tidewick APPEND PROPERTY BUILD_RPATH "$ORIGIN/_internal")
set_property(TARGET tidewick APPEND PROPERTY INSTALL_RPATH "$ORIGIN/_internal")
target_link_options(tidewick PRIVATE "LINKER:--disable-new-dtags")

if(TIDEWICK_PACKAGED)
  # The shops' program takes its plugins from `_internal/plugins` only.
  qt_add_resources(tidewick tw_qt_conf PREFIX "/qt/etc" BASE ${CMAKE_CURRENT_LIST_DIR}
                   FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf)
endif()

add_custom_target(release_package
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/package --build-dir ${CMAKE_BINARY_DIR} --out ${CMAKE_BINARY_DIR}/dist
  DEPENDS tidewick
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Making the release folder and update package in dist/"
  VERBATIM)
