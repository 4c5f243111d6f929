// Typed stream values (the binary encoding of project files, item extra data,
// memory images and the station and Modbus servers' streams) and the
// persistence of published properties. Strings travel as code-page bytes
// after a 4-byte length; every number is little-endian.
#pragma once

#include "Classes.h"
#include "TypInfo.h"
#include "Variant.h"

#include <QObject>
#include <cstdint>
#include <string>

void WriteRawText(TStream *s, const std::string &text);
int64_t StreamRead(TStream *s, void *buffer, int64_t count);
int64_t StreamWrite(TStream *s, const void *buffer, int64_t count);

// Text is UTF-8 in memory and code-page bytes in the stream.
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
int WriteProperties(TStream *s, QObject *obj);
int ReadProperties(TStream *s, QObject *obj);
// The readable text form for the configuration export.
int WriteObjectAsText(TStream *s, QObject *obj, bool sort, const std::string &indent,
                      const TStringList *exclude, int classMode);
