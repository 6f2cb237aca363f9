# Builds the page's style and script into the program: writes a header that
# holds page.css, and page.js followed by print.js, as raw string literals.
#   cmake -DSOURCE=<songbook folder> -DOUTPUT=<header> -P embed.cmake
file(READ ${SOURCE}/page.css style)
file(READ ${SOURCE}/page.js script)
file(READ ${SOURCE}/print.js print)
string(APPEND script "${print}")
foreach(text IN ITEMS "${style}" "${script}")
  string(FIND "${text}" ")page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "page.css, page.js or print.js holds the raw string's closing mark")
  endif()
endforeach()
file(WRITE ${OUTPUT}.new
  "// Made from page.css, page.js and print.js by embed.cmake; not to be edited.\n"
  "#pragma once\n"
  "inline constexpr char BOOK_STYLE[] = R\"page(${style})page\";\n"
  "inline constexpr char BOOK_SCRIPT[] = R\"page(${script})page\";\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
