# corvane-convert --timing player, read back by an independent decoder: mido
# (Debian's python3-mido, which only the system interpreter sees), its
# length compared with the song's as a player walks it and with libopenmpt's
# duration (libopenmpt-dev). Included from tests/CMakeLists.txt.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(TEST_OPENMPT IMPORTED_TARGET libopenmpt)
endif()
if(TEST_OPENMPT_FOUND)
  add_executable(module_duration ${CMAKE_SOURCE_DIR}/tests/tools/module_duration.cpp)
  target_link_libraries(module_duration PRIVATE PkgConfig::TEST_OPENMPT)
  add_test(NAME batch_player_timing_mido
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/player_timing.py
                   $<TARGET_FILE:corvane-convert> $<TARGET_FILE:module_duration>)
else()
  add_test(NAME batch_player_timing_mido
           COMMAND sh -c "echo 'player timing: libopenmpt is not installed (apt-get install libopenmpt-dev)'; exit 1")
endif()

# The batch tool draws nothing: none of the toolkit's, the settings'
# screens' or the console's screen functions is linked into it.
add_test(NAME batch_links_no_drawing
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/no_drawing.py
                 ${CMAKE_SOURCE_DIR} $<TARGET_FILE:corvane-convert> $<TARGET_FILE:corvane>)

# The README's recipe for a whole tree on every core, run as it stands:
# modules of one name in different folders each get their own MIDI file,
# and every module that cannot is a line and a status that is not 0.
add_test(NAME batch_readme_tree_recipe
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/batch/recipe_tree.py
                 ${CMAKE_SOURCE_DIR}/README.md $<TARGET_FILE:corvane-convert>)
