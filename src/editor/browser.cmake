target_sources(tv_editor PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Browser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PresetLists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RootChoices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileDialogModel.cpp)
