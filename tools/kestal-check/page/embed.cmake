# Embeds the HTML pages' style and scripts in the tool: writes OUTPUT, a C++
# header holding page.css, page.js and index.js (the batch index's) byte for
# byte and the sha256 of each script in base64, the hashes the pages'
# content-security policy names.
#   cmake -DSTYLE=page.css -DSCRIPT=page.js -DINDEX=index.js -DOUTPUT=page_assets.h
#         -P embed.cmake

# The bytes of FILE as a C++ string literal of \xNN escapes, 24 bytes a line.
function(string_literal file out)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){24})" "\\1\"\n    \"" lines "${escaped}")
  set(${out} "    \"${lines}\"" PARENT_SCOPE)
endfunction()

# HEX (an even number of hex digits) as base64, padded.
function(base64_of_hex hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  set(text "")
  set(at 0)
  while(at LESS digits)
    math(EXPR left "${digits} - ${at}")
    set(take 6)
    if(left LESS 6)
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${at} ${take} group)
    # A short last group is filled with zero bytes; its '=' pad stands for them.
    set(pad "")
    if(take EQUAL 2)
      string(APPEND group "0000")
      set(pad "==")
    elseif(take EQUAL 4)
      string(APPEND group "00")
      set(pad "=")
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 character)
      string(APPEND text "${character}")
    endforeach()
    if(pad)
      string(LENGTH "${pad}" cut)
      string(LENGTH "${text}" length)
      math(EXPR keep "${length} - ${cut}")
      string(SUBSTRING "${text}" 0 ${keep} text)
      string(APPEND text "${pad}")
    endif()
    math(EXPR at "${at} + ${take}")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string_literal(${STYLE} style)
string_literal(${SCRIPT} script)
string_literal(${INDEX} index)
file(SHA256 ${SCRIPT} digest)
base64_of_hex(${digest} hash)
file(SHA256 ${INDEX} index_digest)
base64_of_hex(${index_digest} index_hash)
file(WRITE ${OUTPUT} "// Made by page/embed.cmake from page.css, page.js and index.js; edit those.
#pragma once

namespace kestal_check::page {

// page.css, the page's style.
inline constexpr char kStyle[] =
${style};

// page.js, the page's script.
inline constexpr char kScript[] =
${script};

// index.js, the batch index's script.
inline constexpr char kIndexScript[] =
${index};

// The sha256 of kScript and of kIndexScript in base64: the content policy
// runs no other script.
inline constexpr char kScriptHash[] = \"${hash}\";
inline constexpr char kIndexScriptHash[] = \"${index_hash}\";

}  // namespace kestal_check::page
")
