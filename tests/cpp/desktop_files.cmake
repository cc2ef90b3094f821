# The desktop entry and the AppStream metainfo pass the distribution's validators.
add_test(NAME desktop_files COMMAND ${CMAKE_SOURCE_DIR}/scripts/validate-desktop-files.sh)
