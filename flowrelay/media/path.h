#pragma once

#include <string>

// Files and paths; the separator is "/".

bool fr_file_exists(std::string path);
// Creates dir and its missing parents: 0, ERROR_DIR_EXISTS when dir exists, or ERROR_DIR_CREATE.
// An absolute path whose top directory is missing fails: its empty parent cannot be created.
int fr_make_dirs(std::string dir);
// fr_make_dirs with an existing dir counted as success.
int fr_ensure_dirs(std::string dir);
// Before the last "/": "/" when that is the first character, path itself without one.
std::string fr_path_parent(std::string path);
// After the last "/" (empty for a trailing one); path itself without one or when it is "/".
std::string fr_path_last_part(std::string path);
