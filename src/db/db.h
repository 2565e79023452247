// Database handles. A TDB borrows one pooled context for its lifetime (through a
// TDBLease: the context goes back to the pool when the handle is destroyed) and
// runs every TDBItem operation on the default database (the first DBConfig
// member); `use` reaches another configured database through the handle's TDBI.
// IConn is the reference-counted holder of a TDB that the back-office services
// use: the context goes back when its last reference goes.
//
// Thread safety: a handle belongs to one thread; two handles alive at the same
// time hold two different contexts.
#pragma once

#include <memory>
#include <string_view>

#include "db/dbitem.h"
#include "db/pool.h"

namespace quorlin {

// A handle on a database named by `TDB::use`; belongs to its TDB and must not
// outlive it.
class TDBI : public TDBItem {
 private:
  friend class TDB;  // points it at a database of its context
};

class TDB : public TDBItem {
 public:
  // Borrows a context from `pool`; without one (no database configured) the
  // handle has no connection and every operation fails cleanly.
  explicit TDB(TDBPool& pool = DBPool());
  // Returns the context to the pool (the lease ends after the TDBI that uses it).
  ~TDB() override;

  // The handle's TDBI pointed at the database DbName (a DBConfig member name);
  // the TDB itself stays on the default database. An unknown name gives a TDBI
  // without connection.
  TDBI* use(std::string_view DbName);
  // The borrowed context; nullptr when the pool could not make one.
  TDBContext* defdbitem() const { return lease_.get(); }

 private:
  TDBLease lease_;  // declared first: it ends after sdb
  std::unique_ptr<TDBI> sdb;
};

class TConn {
 public:
  explicit TConn(TDBPool& pool = DBPool()) : FDb(pool) {}
  TConn(const TConn&) = delete;
  TConn& operator=(const TConn&) = delete;

  TDB& DB() { return FDb; }

 private:
  TDB FDb;
};

using IConn = std::shared_ptr<TConn>;

IConn NewConn();

}  // namespace quorlin
