# Turns the committed word list into C++ source at build time: a small host
# tool cuts src/vocab/word_list.txt into the chunk array that the vocabulary
# builder reads. The generated file depends on the list, so editing the list
# rebuilds it; the list itself is only ever produced by tools/make_word_list.py.

add_executable(tarvex_embed_word_list ${PROJECT_SOURCE_DIR}/tools/embed_word_list.cpp)

set(_tarvex_word_list ${CMAKE_CURRENT_SOURCE_DIR}/vocab/word_list.txt)
set(_tarvex_word_list_chunks ${CMAKE_CURRENT_BINARY_DIR}/vocab/word_list_chunks.cpp)

add_custom_command(
  OUTPUT ${_tarvex_word_list_chunks}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/vocab
  COMMAND tarvex_embed_word_list ${_tarvex_word_list} ${_tarvex_word_list_chunks}
  DEPENDS tarvex_embed_word_list ${_tarvex_word_list}
  COMMENT "Embedding the word list"
  VERBATIM)

set(TARVEX_EMBEDDED_WORD_LIST ${_tarvex_word_list_chunks})
