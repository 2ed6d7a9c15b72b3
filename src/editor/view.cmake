# The editor's look: skin, colours, fonts, layout and the view that draws the
# whole editor into a cairo context.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo fontconfig)
target_sources(tv_editor PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Colorize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BmpReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Skin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Fonts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KnobPages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineSnapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DrawFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DrawBrowser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DrawParts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DrawKeyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewInput.cpp)
target_link_libraries(tv_editor PUBLIC PkgConfig::CAIRO)
