/*
 * Plain string helpers for replacing, trimming, erasing and matching. Arguments are taken by
 * value, so edits to str stay local.
 */
#include "flowrelay/media/text.h"

std::string fr_replace_all(std::string str, std::string from, std::string to) {
  // Without this an equal pair would match at the same position forever.
  if (from == to) return str;
  // The search never goes back before a replacement: "aab" with "ab" replaced by "b" ends as "ab".
  size_t pos = 0;
  while ((pos = str.find(from, pos)) != std::string::npos) str.replace(pos, from.length(), to);
  return str;
}

std::string fr_trim_tail_chars(std::string str, std::string chars) {
  // For "a/b//" and "/" the last kept index is 2, giving "a/b"; npos means that nothing is kept.
  size_t end = str.find_last_not_of(chars);
  return end == std::string::npos ? std::string() : str.substr(0, end + 1);
}

std::string fr_trim_head_chars(std::string str, std::string chars) {
  size_t start = str.find_first_not_of(chars);
  return start == std::string::npos ? std::string() : str.substr(start);
}

std::string fr_erase_chars(std::string str, std::string chars) {
  std::string out;
  for (char c : str) {
    if (chars.find(c) == std::string::npos) out.push_back(c);
  }
  return out;
}

std::string fr_erase_first_match(std::string str, std::string sub) {
  size_t pos = str.find(sub);
  if (pos != std::string::npos) str.erase(pos, sub.length());
  return str;
}

std::string fr_erase_last_match(std::string str, std::string sub) {
  size_t pos = str.rfind(sub);
  if (pos != std::string::npos) str.erase(pos, sub.length());
  return str;
}

bool fr_has_suffix(std::string str, std::string suffix) {
  // The length test comes first because the unsigned subtraction would wrap for a longer suffix.
  return suffix.length() <= str.length() && str.compare(str.length() - suffix.length(), suffix.length(), suffix) == 0;
}

// compare() stops at the end of str, so a longer prefix simply differs.
bool fr_has_prefix(std::string str, std::string prefix) { return str.compare(0, prefix.length(), prefix) == 0; }

bool fr_has_prefix(std::string str, std::string prefix1, std::string prefix2) {
  return fr_has_prefix(str, prefix1) || fr_has_prefix(str, prefix2);
}

// An empty sub is found in any text.
bool fr_contains(std::string str, std::string sub) { return str.find(sub) != std::string::npos; }

bool fr_contains(std::string str, std::string sub1, std::string sub2) {
  return fr_contains(str, sub1) || fr_contains(str, sub2);
}

bool fr_contains(std::string str, std::string sub1, std::string sub2, std::string sub3) {
  return fr_contains(str, sub1, sub2) || fr_contains(str, sub3);
}
