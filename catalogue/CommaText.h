// Comma text: a list of items in one line, as the catalogue's format list is stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Joins the items with ",". An item holding a blank, a control character, a comma or a double
// quote is put in double quotes with its double quotes doubled. A list of exactly one empty
// item is written as two double quotes; an empty list as an empty text.
std::string WriteCommaText(const std::vector<std::string>& Items);

// Splits comma text. Blanks and control characters before and after an item are skipped; an
// item that begins with a double quote runs to the closing double quote (a doubled one stands
// for one; with no closing quote, to the end of the text); any other item runs up to the next
// blank, control character or comma, so an unquoted blank splits it. A comma ends an item; a
// comma that is the text's very last character adds one empty item.
std::vector<std::string> ReadCommaText(std::string_view Text);
