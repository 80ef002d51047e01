#pragma once

#include <string>

// Text operations of the stack; each returns a new text and leaves its arguments alone.

// Resumes the search at each replacement, so an occurrence that a replacement forms with the
// text after it is replaced too. from must be non-empty and not occur in to, or it never ends.
std::string fr_replace_all(std::string str, std::string from, std::string to);
// Remove the longest tail (head) made only of characters of chars.
std::string fr_trim_tail_chars(std::string str, std::string chars);
std::string fr_trim_head_chars(std::string str, std::string chars);
// Remove every character of str that occurs in chars.
std::string fr_erase_chars(std::string str, std::string chars);
std::string fr_erase_first_match(std::string str, std::string sub);
std::string fr_erase_last_match(std::string str, std::string sub);

bool fr_has_suffix(std::string str, std::string suffix);
bool fr_has_prefix(std::string str, std::string prefix);
bool fr_has_prefix(std::string str, std::string prefix1, std::string prefix2);
bool fr_contains(std::string str, std::string sub);
bool fr_contains(std::string str, std::string sub1, std::string sub2);
bool fr_contains(std::string str, std::string sub1, std::string sub2, std::string sub3);
