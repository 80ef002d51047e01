#pragma once

// What the packet bodies share: the chunk streams they prefer and the logged reading and
// writing of single AMF0 fields. Every field's failure line names the packet (`what`, as
// "connect" or "FMLE start") and the field, so the texts stay alike across the packets.

#include <initializer_list>
#include <string>

class FrStream;
class FrAmf0Any;

constexpr int FR_CHUNK_PROTOCOL_CONTROL = 2;
constexpr int FR_CHUNK_OVER_CONNECTION = 3;
constexpr int FR_CHUNK_METADATA = 4;
constexpr int FR_CHUNK_OVER_STREAM = 5;

// Logged as "amf0 decode <what> <field> failed. ret=%d".
int fr_decode_string_field(FrStream* stream, const char* what, const char* field, std::string& value);
int fr_decode_number_field(FrStream* stream, const char* what, const char* field, double& value);
int fr_decode_boolean_field(FrStream* stream, const char* what, const char* field, bool& value);
int fr_decode_null_field(FrStream* stream, const char* what, const char* field);
int fr_decode_undefined_field(FrStream* stream, const char* what, const char* field);

// The name a packet read must be one of accepted, or any but the empty one when accepted is
// empty; otherwise ERROR_AMF0_DECODE.
int fr_check_command_name(const char* what, const std::string& command_name,
                          std::initializer_list<const char*> accepted);

// Logged as "encode <field> failed. ret=%d". A NULL value writes nothing.
int fr_encode_string_field(FrStream* stream, const char* field, const std::string& value);
int fr_encode_number_field(FrStream* stream, const char* field, double value);
int fr_encode_boolean_field(FrStream* stream, const char* field, bool value);
int fr_encode_null_field(FrStream* stream, const char* field);
int fr_encode_undefined_field(FrStream* stream, const char* field);
int fr_encode_value_field(FrStream* stream, const char* field, FrAmf0Any* value);

// The command name and transaction id that open every command body.
int fr_command_head_size(const std::string& command_name);
int fr_encode_command_head(FrStream* stream, const std::string& command_name, double transaction_id);
