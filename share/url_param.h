// Coding of URL query parameters: unreserved characters kept, blank as "+", the rest as %XX.
#pragma once

extern "C" {
// out holds up to three times the text's length and the terminator.
void Url_EncodeParam(const char* text, char* out);
// out holds up to the text's length and the terminator.
void Url_DecodeParam(const char* text, char* out);
}

// "0"-"9" for 0-9, "A"-"F" for 10-15.
char Url_HexDigit(int value);
// 0-9 for the digits, 10-35 for the letters "A"-"Z" and "a"-"z"; -1 for any other character.
int Url_HexValue(char c);
