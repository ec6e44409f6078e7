# Turns the committed word list into C++ source at build time.
set(TARVEX_EMBEDDED_WORD_LIST "")
