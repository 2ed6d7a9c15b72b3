# The editor's X11 window and its loader thread.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TV_WINDOW_X11 REQUIRED IMPORTED_TARGET GLOBAL x11 cairo)
target_sources(tv_editor PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/X11Editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorLoader.cpp)
target_link_libraries(tv_editor PUBLIC PkgConfig::TV_WINDOW_X11)
