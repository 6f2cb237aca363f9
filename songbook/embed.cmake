# Builds the page's style and script into the program: writes a header that
# holds page.css and page.js as raw string literals.
#   cmake -DSOURCE=<songbook folder> -DOUTPUT=<header> -P embed.cmake
file(READ ${SOURCE}/page.css style)
file(READ ${SOURCE}/page.js script)
foreach(text IN ITEMS "${style}" "${script}")
  string(FIND "${text}" ")page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "page.css or page.js holds the raw string's closing mark")
  endif()
endforeach()
file(WRITE ${OUTPUT}.new
  "// Made from page.css and page.js by embed.cmake; not to be edited.\n"
  "#pragma once\n"
  "inline constexpr char BOOK_STYLE[] = R\"page(${style})page\";\n"
  "inline constexpr char BOOK_SCRIPT[] = R\"page(${script})page\";\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
