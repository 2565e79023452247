// Stored procedures and the service base class.
//
// TStoredProc calls a stored procedure on a database handle with typed
// parameters and writes its rows as JSON; output parameters are read back
// through StoredProc()->Params after Open. TService is the base of application
// services: it owns one database handle (one pooled context) for its lifetime and
// offers the quoting and GUID helpers services need.
//
// Thread safety: both belong to the thread that made them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/db.h"
#include "db/param.h"
#include "db/stored_proc.h"

namespace quorlin {

class TStoredProc {
 public:
  // Binds the procedure to DB's connection when DB can connect; otherwise the
  // object has no procedure and every operation fails cleanly.
  TStoredProc(TDBItem& DB, std::string_view StoredProcName);
  TStoredProc(const TStoredProc&) = delete;
  TStoredProc& operator=(const TStoredProc&) = delete;

  // Calls the procedure; true when it returned rows. Database errors reach the
  // caller (TDBError); false without a procedure.
  bool Open();
  // The procedure object (parameters, rows); nullptr without one.
  TDBStoredProc* StoredProc() { return FStoredProc.get(); }
  // Appends a parameter; on a SQL Server handle its name gets an "@" prefix.
  void AddParams(std::string_view FieldName, TFieldType FieldType, TParamValue ParamValue,
                 TParamType ParamType);
  // The rows as a JSON array in the procedure form of db/row_json.h (most
  // types quoted, text escaped only as JSON requires); not the result-set form.
  // Empty text (error logged) on failure or without a procedure.
  std::string ToJSON();

 private:
  TDBItem& FDb;
  std::unique_ptr<TDBStoredProc> FStoredProc;
};

using IStoredProc = std::shared_ptr<TStoredProc>;

class TService {
 public:
  // Borrows a pooled context (from `pool`) until the service is freed.
  TService() : FDb(std::make_unique<TDB>()) {}
  explicit TService(TDBPool& pool) : FDb(std::make_unique<TDB>(pool)) {}
  virtual ~TService() = default;
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  TDB& Db() const { return *FDb; }
  // `str` as an SQL text literal: 'O''Brien'.
  static std::string Q(std::string_view str);
  // A new random GUID: 32 upper-case hexadecimal digits.
  static std::string GetGUID();

 private:
  std::unique_ptr<TDB> FDb;
};

}  // namespace quorlin
