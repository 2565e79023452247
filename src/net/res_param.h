// The records of one outbound request and its outcome: TReqParam says what to
// ask (TNetSyn runs it), TResParam carries what came back and can turn a JSON
// answer into an in-memory table, TRetMethod receives the outcome.
//
// Plain values: each belongs to one thread at a time and may be copied freely.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/json.h"
#include "db/memtable.h"
#include "db/dataset.h"

namespace quorlin {

enum class TNetMethod : uint8_t { sGet, sPost, sPostFile, sNone };

struct TReqParam {
  std::string SessionID;      // sent as the "__guid_session" cookie when not empty
  std::string Authorization;  // sent as the Authorization header when not empty
  std::string URL;
  std::string FileName;    // the file of an sPostFile request
  std::string PostParams;  // the body of an sPost request
  TNetMethod Method = TNetMethod::sGet;

  // Every text empty, Method sGet.
  void Init() { *this = TReqParam(); }
};

struct TResParam {
  std::string SessionID;  // the peer's "__guid_session" cookie, to send back next time
  bool isOK = false;
  int32_t StatCode = 0;
  std::string Message_;
  std::string Body;

  // All fields empty, false or 0.
  void Init() { *this = TResParam(); }

  // Body as a JSON object or array holder, with the rules of common/json.h:
  // blank text gives an empty value, invalid JSON a holder that holds nothing,
  // valid JSON of the other kind throws JsonError.
  IJObject O() const { return NewJObject(Body); }
  IJArray A() const { return NewJArray(Body); }

  // Fills `ds` from Body; false (with StatCode and Message_ saying why) when it
  // cannot. Only an answer with StatCode 200 is read. Body may be
  //  - an object with a member "data": that member is read instead, and a
  //    "data" of null leaves an empty table;
  //  - any other object: one row;
  //  - an array of objects: one row each; "null" or blank: no rows.
  // With isClear the table's structure goes first. A table without fields gets
  // one per member of the first row, in member order: a number with "." is a
  // currency field, another number a 32-bit integer field, true/false a Boolean
  // field, a date-time text (common/datetime.h) a date-time field, any other
  // value a text field of 5000 characters. Every row then replaces the table's
  // rows; for each field named like a member of the row, the member's value
  // (with backslash-r and backslash-n turned into CR and LF):
  //  - a date-time text of 9 to 29 characters is stored as that date-time;
  //  - a field whose name begins with "is" takes a flag: "1" or "true" (any
  //    case) store true; "0", "false", "null" or "" store false; other values of
  //    a Boolean "is" field store false, of any other "is" field go on below;
  //  - empty text and "null" (any case) leave the field empty, and so does a
  //    value holding "1988" in a date-time field: a placeholder date of that
  //    year that the date rule did not take;
  //  - any other value is stored as it is.
  // The cursor is then on the first row. A value a field rejects (text in an
  // integer field) fails the whole fill.
  bool toDS(TDSMemTable& ds, bool isClear);
  // A new data set filled by toDS(..., true); null when toDS fails.
  IDataSet toDSI();
};

// Receives the outcome of a TNetSyn request.
using TRetMethod = std::function<void(const TResParam&)>;

}  // namespace quorlin
