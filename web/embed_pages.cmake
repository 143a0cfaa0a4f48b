# Writes OUTPUT, a C++ source that defines the page texts declared in src/localui/page_texts.hpp, from the pages
# in WEB_DIR. Each marker "<!-- @include PATH -->" is replaced by the file PATH (relative to WEB_DIR), so
# a page may be kept in parts; the served page is the one assembled document.
cmake_minimum_required(VERSION 3.25)

set(include_marker "<!-- @include ")
set(literal_end ")orvit_page\"")

function(assemble_page path out_var)
  file(READ ${WEB_DIR}/${path} text)
  set(result "")
  while(TRUE)
    string(FIND "${text}" "${include_marker}" pos)
    if(pos EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${pos} head)
    string(APPEND result "${head}")
    string(SUBSTRING "${text}" ${pos} -1 text)
    string(FIND "${text}" " -->" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "${path}: unterminated include marker")
    endif()
    string(LENGTH "${include_marker}" marker_length)
    math(EXPR name_length "${close} - ${marker_length}")
    string(SUBSTRING "${text}" ${marker_length} ${name_length} part)
    if(NOT EXISTS ${WEB_DIR}/${part})
      message(FATAL_ERROR "${path}: included file ${part} does not exist")
    endif()
    file(READ ${WEB_DIR}/${part} part_text)
    string(APPEND result "${part_text}")
    math(EXPR rest "${close} + 4")
    string(SUBSTRING "${text}" ${rest} -1 text)
  endwhile()
  string(APPEND result "${text}")
  string(FIND "${result}" "${literal_end}" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path}: holds the text that ends the embedded literal")
  endif()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

assemble_page(pill.html pill)
assemble_page(banner.html banner)
assemble_page(app.html app)

file(WRITE ${OUTPUT}.tmp
  "// Generated from web/ by embed_pages.cmake; edit the pages there.\n"
  "#include \"localui/page_texts.hpp\"\n\n"
  "namespace orvit::ui_html::page_text {\n\n"
  "const std::string_view kPill = R\"orvit_page(${pill}${literal_end};\n\n"
  "const std::string_view kBanner = R\"orvit_page(${banner}${literal_end};\n\n"
  "const std::string_view kApp = R\"orvit_page(${app}${literal_end};\n\n"
  "}  // namespace orvit::ui_html::page_text\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
