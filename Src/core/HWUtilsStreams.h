// Typed stream values (the binary encoding of project files, item extra data,
// memory images and the station and Modbus servers' streams) and the
// persistence of published properties. Strings travel as code-page bytes
// after a 4-byte length; every number is little-endian.
#pragma once

#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "rtl/Variant.h"

#include <QObject>
#include <cstdint>
#include <string>

// The text's code-page bytes with no count or quotes.
void WriteRawText(TStream *s, const std::string &text);
int64_t StreamRead(TStream *s, void *buffer, int64_t count);
int64_t StreamWrite(TStream *s, const void *buffer, int64_t count);

// Text is UTF-8 in memory and code-page bytes in the stream, in both modes.
// A string longer than 65000 bytes is logged with the call stack when read;
// one longer than 64 MiB raises EReadError instead of being allocated.
void WriteString(TStream *s, const std::string &text, bool textMode = false);
std::string ReadString(TStream *s);
// The same without code-page conversion, for callers that carry bytes.
void WriteStringBytes(TStream *s, const std::string &bytes, bool textMode = false);
std::string ReadStringBytes(TStream *s);

void WriteInteger(TStream *s, int32_t value, bool textMode = false);
int32_t ReadInteger(TStream *s);
void WriteDouble(TStream *s, bool textMode, double value);
double ReadDouble(TStream *s);
void WriteVariant(TStream *s, const TVariant &value, bool textMode = false);
void ReadVariant(TStream *s, TVariant &value);
void WriteBoolean(TStream *s, bool value, bool textMode = false);
bool ReadBoolean(TStream *s);
void WriteWord(TStream *s, uint16_t value, bool textMode = false);
uint16_t ReadWord(TStream *s);
void WriteByte(TStream *s, uint8_t value, bool textMode = false);
uint8_t ReadByte(TStream *s);
void WriteInt64(TStream *s, int64_t value, bool textMode = false);
int64_t ReadInt64(TStream *s);

// The object record of obj; returns the class's published-property count.
// Reading looks each name up among the properties the reading object stores
// (its stored conditions, evaluated as it is then); the end of the stream
// ends the object, and a value cut short by it is not assigned, nor is an
// ordinal that names no member of an enumeration. Object records nested
// more than 256 deep (a reference cycle, a crafted stream) raise
// EWriteError / EReadError.
int WriteProperties(TStream *s, QObject *obj);
int ReadProperties(TStream *s, QObject *obj);
// The readable text form for the configuration export, in code-page bytes.
// classMode for object references: 1 the referenced object's Name, 2 the
// whole object nested, anything else nothing. Names in exclude are left out
// (matched as the list matches: ignoring case by default).
int WriteObjectAsText(TStream *s, QObject *obj, bool sort, const std::string &indent,
                      const TStringList *exclude, int classMode);
// The nesting level of the text form: one counter for the whole process, so
// text export runs in one thread at a time. The export sets it to 0 before
// it starts and raises it around the nested parts it writes itself.
int GetObjectTextLevel();
void SetObjectTextLevel(int level);
