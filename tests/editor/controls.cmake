tv_test(editor_controls_tests
    ${CMAKE_CURRENT_LIST_DIR}/KnobControlsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartPanelTest.cpp)
target_link_libraries(editor_controls_tests PRIVATE tv_editor)

# The same panel in its window under Xvfb, with the mouse from the X server.
if(TARGET PkgConfig::TV_WINDOW_XTEST)
    add_executable(editor_controls_window_tests
        ${CMAKE_CURRENT_LIST_DIR}/KnobWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/XServer.cpp)
    target_link_libraries(editor_controls_window_tests PRIVATE tv_testsupport tv_editor tv_core tv_import
                          PkgConfig::TV_WINDOW_XTEST GTest::gtest_main)
    gtest_discover_tests(editor_controls_window_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
