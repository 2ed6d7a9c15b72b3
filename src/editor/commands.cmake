# The editor's commands: the command table, the menus built from it, the
# modal panels and the key commands.
target_sources(tv_editor PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorMenus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogsPart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogsFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyCommands.cpp)
