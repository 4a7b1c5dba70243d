// A whole file as bytes in a string, and a file made of Text; binary, no line ends changed.
#pragma once

#include <string>

std::string ReadText(const std::string& Path);
void WriteText(const std::string& Path, const std::string& Text);
