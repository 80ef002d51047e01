#pragma once

class FrAmf0Any;

// AMF0 values through opaque pointers. The caller owns every value it creates or decodes and
// releases it with fr_amf0_delete; a value handed to a put or push belongs to its container
// from then on. The accessors stop the process when asked of a value of another kind.
extern "C" {

// One value from the start of data, marker included; NULL for no data, an unknown marker or a
// value that does not decode. nparsed (may be NULL) gets the bytes it took, 0 on failure.
FrAmf0Any* fr_amf0_decode_bytes(char* data, int size, int* nparsed);
// The bytes up to the first NUL; NULL gives the empty string.
FrAmf0Any* fr_amf0_new_string(const char* value);
FrAmf0Any* fr_amf0_new_number(double value);
FrAmf0Any* fr_amf0_new_ecma_array();
FrAmf0Any* fr_amf0_new_strict_array();
FrAmf0Any* fr_amf0_new_object();
// A new object with a copy of every property, in order; the array is left as it is.
FrAmf0Any* fr_amf0_ecma_to_object(FrAmf0Any* ecma_arr);
// NULL is ignored.
void fr_amf0_delete(FrAmf0Any* amf0);
// Marker included.
int fr_amf0_encoded_size(FrAmf0Any* amf0);
// Into size bytes at data: 0, or the error of the stream or of the encoding.
int fr_amf0_encode_into(FrAmf0Any* amf0, char* data, int size);

bool fr_amf0_any_is_string(FrAmf0Any* amf0);
bool fr_amf0_any_is_boolean(FrAmf0Any* amf0);
bool fr_amf0_any_is_number(FrAmf0Any* amf0);
bool fr_amf0_any_is_null(FrAmf0Any* amf0);
bool fr_amf0_any_is_object(FrAmf0Any* amf0);
bool fr_amf0_is_ecma_array(FrAmf0Any* amf0);
bool fr_amf0_any_is_strict_array(FrAmf0Any* amf0);

// Valid while the value lives and is not changed.
const char* fr_amf0_any_string_value(FrAmf0Any* amf0);
bool fr_amf0_any_boolean_value(FrAmf0Any* amf0);
double fr_amf0_any_number_value(FrAmf0Any* amf0);
void fr_amf0_any_set_number(FrAmf0Any* amf0, double value);

// Objects. A missing name gives NULL; a name set again moves to the end.
int fr_amf0_object_count(FrAmf0Any* any);
const char* fr_amf0_object_key_at(FrAmf0Any* any, int index);
FrAmf0Any* fr_amf0_object_value_at(FrAmf0Any* any, int index);
FrAmf0Any* fr_amf0_object_get(FrAmf0Any* any, const char* name);
void fr_amf0_object_put(FrAmf0Any* any, const char* name, FrAmf0Any* value);
void fr_amf0_object_erase_all(FrAmf0Any* any);

// ECMA arrays, as objects.
int fr_amf0_ecma_count(FrAmf0Any* any);
const char* fr_amf0_ecma_key_at(FrAmf0Any* any, int index);
FrAmf0Any* fr_amf0_ecma_value_at(FrAmf0Any* any, int index);
FrAmf0Any* fr_amf0_ecma_get(FrAmf0Any* any, const char* name);
void fr_amf0_ecma_put(FrAmf0Any* any, const char* name, FrAmf0Any* value);

// Strict arrays.
int fr_amf0_strict_count(FrAmf0Any* any);
FrAmf0Any* fr_amf0_strict_at(FrAmf0Any* any, int index);
void fr_amf0_strict_push(FrAmf0Any* any, FrAmf0Any* value);

// The value as text, in a new array that the caller releases with delete[], also stored through
// pdata and its length through psize when those are given; NULL (and both cleared) for NULL.
char* fr_amf0_dump_text(FrAmf0Any* amf0, char** pdata, int* psize);

}  // extern "C"
