# Independent checks of converted files: a program writes a set of them
# (modules built in code, and the real modules of ../shared/modules when that
# folder is there), then mido reads every one and timidity renders the demos.
# Included from tests/CMakeLists.txt.
add_executable(midiconv_corpus ${CMAKE_CURRENT_SOURCE_DIR}/midiconv/corpus_main.cpp)
target_link_libraries(midiconv_corpus PRIVATE midiconv test_support)

set(MIDICONV_CORPUS_DIR ${CMAKE_CURRENT_BINARY_DIR}/midiconv_corpus_files)
add_test(NAME midiconv_corpus_write
         COMMAND midiconv_corpus ${MIDICONV_CORPUS_DIR} ${CMAKE_SOURCE_DIR}/../shared/modules)
set_tests_properties(midiconv_corpus_write PROPERTIES FIXTURES_SETUP midiconv_corpus)

# mido comes from Debian's python3-mido, which only the system interpreter
# sees (not a pyenv or virtualenv python3 earlier on PATH).
add_test(NAME midiconv_corpus_mido
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/check_midi.py
                 ${MIDICONV_CORPUS_DIR})
set_tests_properties(midiconv_corpus_mido PROPERTIES FIXTURES_REQUIRED midiconv_corpus)

add_test(NAME midiconv_corpus_timidity
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/render_timidity.sh
                 ${MIDICONV_CORPUS_DIR}/shipped_demo.mid ${MIDICONV_CORPUS_DIR}/demo.mid
                 ${MIDICONV_CORPUS_DIR}/extreme.mid)
set_tests_properties(midiconv_corpus_timidity PROPERTIES FIXTURES_REQUIRED midiconv_corpus)
