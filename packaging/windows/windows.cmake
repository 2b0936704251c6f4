# The Windows product: the executable's version resource and manifest, and
# the ZIP that users get (the exe and a German guide), made by
# `cmake --build --preset windows --target package`. Included from the top
# level when building for Windows.
enable_language(RC)

set(CONVERTER_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CONVERTER_MANIFEST ${CONVERTER_PACKAGING_DIR}/qel_converter_sage.manifest)
configure_file(${CONVERTER_PACKAGING_DIR}/qel_converter_sage.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/qel_converter_sage.rc @ONLY)
target_sources(qel_converter_sage PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/qel_converter_sage.rc)
# windres reads the manifest itself; the build does not see that on its own.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/qel_converter_sage.rc PROPERTIES
  OBJECT_DEPENDS ${CONVERTER_MANIFEST})

# The guide is kept with LF line ends; users read it in Notepad, so the copy
# in the ZIP gets CR LF (its byte-order mark is in the source already).
configure_file(${CONVERTER_PACKAGING_DIR}/Anleitung.txt.in ${CMAKE_CURRENT_BINARY_DIR}/Anleitung.txt
               @ONLY NEWLINE_STYLE CRLF)

install(TARGETS qel_converter_sage RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Anleitung.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qel_converter_sage)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME qel_converter_sage-${PROJECT_VERSION}-win64)
# The two files at the top of the archive, not in a folder of their own.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Symbols help no user; the exe shrinks to about half.
set(CPACK_STRIP_FILES ON)
include(CPack)
