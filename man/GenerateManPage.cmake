# Run as: cmake -DPROGRAM=<tessaly-convert> -DTEMPLATE=<page.in> -DOUTPUT=<page>
#               -DVERSION=<x.y> -P GenerateManPage.cmake
# Fills the manual page's @OPTIONS@ from the program's own --help, so the
# page lists exactly the options the program takes, in its words.

execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${result}")
endif()

# Text as roff reads it: backslashes and minus signs escaped.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What the machine it runs on says (how many processors) is no part of a
# manual page.
string(REGEX REPLACE ",[ \n]+here [0-9]+\\)" ")" help "${help}")
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(in_options FALSE)
set(options "")
set(description "")
set(term "")
foreach(line IN LISTS lines)
  if(line STREQUAL "Options:")
    set(in_options TRUE)
    continue()
  endif()
  if(NOT in_options)
    continue()
  endif()
  if(line STREQUAL "")
    break()
  endif()
  # "  -o, --output <folder>  Text" starts an option; a line indented past
  # the option column goes on with the text before it.
  if(line MATCHES "^  -")
    if(NOT term STREQUAL "")
      string(APPEND options ".TP\n${term}\n${description}\n")
    endif()
    string(SUBSTRING "${line}" 2 -1 rest)
    string(FIND "${rest}" "  " gap)
    if(gap EQUAL -1)
      set(raw "${rest}")
      set(text "")
    else()
      string(SUBSTRING "${rest}" 0 ${gap} raw)
      string(SUBSTRING "${rest}" ${gap} -1 text)
      string(STRIP "${text}" text)
    endif()
    roff_text(raw "${raw}")
    string(REGEX REPLACE "<([^>]*)>" "\\\\fI\\1\\\\fR" raw "${raw}")
    set(term "\\fB${raw}\\fR")
    roff_text(description "${text}")
  else()
    string(STRIP "${line}" more)
    roff_text(more "${more}")
    string(APPEND description " ${more}")
  endif()
endforeach()
if(NOT term STREQUAL "")
  string(APPEND options ".TP\n${term}\n${description}\n")
endif()
if(options STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help listed no options")
endif()
# The program's words may set a name in angle brackets inside a text.
string(REGEX REPLACE "<([^>\n]*)>" "\\\\fI\\1\\\\fR" options "${options}")

set(OPTIONS "${options}")
string(STRIP "${OPTIONS}" OPTIONS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
