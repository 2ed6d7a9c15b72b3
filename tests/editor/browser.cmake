tv_test(editor_browser_tests
    ${CMAKE_CURRENT_LIST_DIR}/BrowserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileDialogTest.cpp)
target_link_libraries(editor_browser_tests PRIVATE tv_editor)
