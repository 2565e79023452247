// The Firebird driver (fbclient, object interface). Every statement runs in a
// transaction: the open one between BEGIN and COMMIT/ROLLBACK, otherwise one of
// its own that is committed when the statement succeeds. Parameters travel as
// text (blobs as blobs) and the server converts them to the column types;
// values come back in their own types and are written in the layer's text
// forms here.
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "db/driver.h"
#include "db/drivers/firebird.h"
#include "db/drivers/server_text.h"

namespace quorlin {
namespace {

using Firebird::FbException;
using Firebird::IAttachment;
using Firebird::IBlob;
using Firebird::IMaster;
using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IUtil;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

constexpr unsigned kOctetsCharset = 1;  // CHARACTER SET OCTETS: binary text
constexpr int kTextBlob = 1;            // BLOB SUB_TYPE TEXT
constexpr unsigned kBlobSegment = 32768;

IMaster* Master() {
  static IMaster* const master = Firebird::fb_get_master_interface();
  return master;
}

// Releases a reference-counted interface of the library.
template <typename Interface>
struct Releaser {
  void operator()(Interface* object) const {
    if (object != nullptr) object->release();
  }
};
template <typename Interface>
using Ref = std::unique_ptr<Interface, Releaser<Interface>>;

struct BuilderDisposer {
  void operator()(IXpbBuilder* builder) const { builder->dispose(); }
};

// A status object for one link; the library fills it and the wrapper throws
// FbException on errors.
class Status {
 public:
  // wrapper_ works on the object status_ points to, so the members must stay in this order;
  // copying is deleted because two owners would dispose the same object.
  Status() : status_(Master()->getStatus()), wrapper_(status_) {}
  ~Status() { status_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  ThrowStatusWrapper* operator->() { return &wrapper_; }
  ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  IStatus* status_;
  ThrowStatusWrapper wrapper_;
};

// Text of an error, one line per entry of the status vector.
std::string ErrorText(const IStatus* status) {
  std::string text(4096, '\0');
  const unsigned length = Master()->getUtilInterface()->formatStatus(text.data(), text.size(),
                                                                     const_cast<IStatus*>(status));
  text.resize(std::min<size_t>(length, text.size()));
  return std::string(TrimText(text));
}

// Whether the status vector names a broken link to the server.
bool IsLostLink(const IStatus* status) {
  // The vector is a run of kind and value pairs closed by isc_arg_end. isc_arg_cstring takes three
  // slots, and without the extra step the walk would read its pointer as the next kind. Each error
  // code is looked at, not just the first, since the network code may sit behind a more general
  // one.
  const intptr_t* errors = status->getErrors();
  for (const intptr_t* at = errors; at != nullptr && *at != isc_arg_end;) {
    const intptr_t kind = *at++;
    const intptr_t value = *at++;
    if (kind != isc_arg_gds) {
      if (kind == isc_arg_cstring) ++at;  // a length and a pointer
      continue;
    }
    switch (value) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_att_shutdown:
      case isc_shutdown:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Only the leading error code counts here, unlike in IsLostLink. The FbLink constructor uses it to
// tell a database file that cannot be opened from other attach failures.
bool IsIoError(const IStatus* status) {
  const intptr_t* errors = status->getErrors();
  return errors != nullptr && errors[0] == isc_arg_gds && errors[1] == isc_io_error;
}

// "host/port:path" for a server, the database text itself otherwise.
std::string DatabaseAddress(const TLinkParams& link) {
  // With server db1, port 3051 and database /data/a.fdb the result is db1/3051:/data/a.fdb.
  // Without a server the port is ignored.
  if (link.server.empty()) return link.database;
  std::string address = link.server;
  if (!link.port.empty()) address += "/" + link.port;
  return address + ":" + link.database;
}

// Expects the type code with its nullable bit already cleared, as FieldDefs passes it. A negative
// scale marks a decimal number kept as an integer, so the column becomes ftFMTBcd whatever its
// width. sub_type matters for blobs only and charset for text only.
TFieldType TypeOf(unsigned type, int sub_type, int scale, unsigned charset) {
  switch (type) {
    case SQL_SHORT:
      return scale < 0 ? TFieldType::ftFMTBcd : TFieldType::ftSmallint;
    case SQL_LONG:
      return scale < 0 ? TFieldType::ftFMTBcd : TFieldType::ftInteger;
    case SQL_INT64:
      return scale < 0 ? TFieldType::ftFMTBcd : TFieldType::ftLargeint;
    case SQL_FLOAT:
      return TFieldType::ftSingle;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return TFieldType::ftFloat;
    case SQL_TYPE_DATE:
      return TFieldType::ftDate;
    case SQL_TYPE_TIME:
      return TFieldType::ftTime;
    case SQL_TIMESTAMP:
      return TFieldType::ftDateTime;
    case SQL_BOOLEAN:
      return TFieldType::ftBoolean;
    case SQL_BLOB:
      return sub_type == kTextBlob ? TFieldType::ftWideMemo : TFieldType::ftBlob;
    case SQL_TEXT:
    case SQL_VARYING:
      return charset == kOctetsCharset ? TFieldType::ftBytes : TFieldType::ftWideString;
    default:
      // A type not listed still gets a field definition, so a result whose values in that column
      // are all null can be loaded; LoadCell throws on the first value that is not null.
      return TFieldType::ftWideString;
  }
}

// An integer scaled by 10^scale (scale <= 0) in plain decimal: 1250, -2 -> 12.50.
std::string ScaledText(int64_t value, int scale) {
  if (scale >= 0) return std::to_string(value);
  const bool negative = value < 0;
  // The sign is taken off in unsigned arithmetic, because the smallest int64_t has no positive
  // counterpart and negating it as a signed number would overflow.
  std::string digits =
      std::to_string(negative ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  const size_t places = static_cast<size_t>(-scale);
  // Zeros go in front until one digit is left before the point: 5 with scale -2 becomes 005 and
  // then 0.05.
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  digits.insert(digits.size() - places, ".");
  return negative ? "-" + digits : digits;
}

// Copies the bytes instead of casting the pointer, so the field's position in the message buffer
// need not suit the alignment of the type.
template <typename Integer>
Integer Read(const unsigned char* at) {
  Integer value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Attaching failed because the database file cannot be opened.
class TMissingDatabase : public TDBError {
 public:
  using TDBError::TDBError;
};

// Holds one attachment and at most one transaction opened by BEGIN. Library calls report into the
// shared status_, whose wrapper throws FbException; Run and the constructor pass that to Fail,
// which turns it into TDBError and remembers a broken link. The catalogue helpers go through Run
// themselves, so they work inside the open transaction, or else in a short one of their own.
class FbLink final : public TDriverConnection {
 public:
  FbLink(const TConnectionDef& def, bool create) : util_(Master()->getUtilInterface()) {
    const TLinkParams link = SplitLinkParams(def);
    const std::unique_ptr<IXpbBuilder, BuilderDisposer> dpb(
        util_->getXpbBuilder(status_.get(), IXpbBuilder::DPB, nullptr, 0));
    try {
      if (!link.user.empty())
        dpb->insertString(status_.get(), isc_dpb_user_name, link.user.c_str());
      if (!link.password.empty()) {
        dpb->insertString(status_.get(), isc_dpb_password, link.password.c_str());
      }
      const std::string charset = link.charset.empty() ? "UTF8" : link.charset;
      dpb->insertString(status_.get(), isc_dpb_lc_ctype, charset.c_str());
      dpb->insertInt(status_.get(), isc_dpb_connect_timeout, 10);
      for (const auto& [name, value] : link.extra) {
        if (SameText(name, "RoleName") || SameText(name, "Role")) {
          dpb->insertString(status_.get(), isc_dpb_sql_role_name, value.c_str());
        } else {
          ReportUnknownParam(def.Name, name);
        }
      }
      if (create) dpb->insertString(status_.get(), isc_dpb_set_db_charset, charset.c_str());
      const std::string address = DatabaseAddress(link);
      Firebird::IProvider* provider = Master()->getDispatcher();
      const Ref<Firebird::IProvider> provider_ref(provider);
      // Length and buffer are taken after the last insert, since each insert may grow the block
      // and move it.
      const unsigned length = dpb->getBufferLength(status_.get());
      const unsigned char* buffer = dpb->getBuffer(status_.get());
      attachment_.reset(
          create ? provider->createDatabase(status_.get(), address.c_str(), length, buffer)
                 : provider->attachDatabase(status_.get(), address.c_str(), length, buffer));
    } catch (const FbException& error) {
      // Gets its own type only when attaching, so that CreateFirebirdDatabaseIfMissing can catch
      // it; the same error while creating goes to Fail like the others.
      if (!create && IsIoError(error.getStatus())) {
        throw TMissingDatabase(ErrorText(error.getStatus()));
      }
      Fail(error);
    }
  }

  // The transaction is ended before the attachment it runs on. Library errors are swallowed,
  // because an exception leaving a destructor would end the program.
  ~FbLink() override {
    try {
      if (transaction_) transaction_->rollback(status_.get());
    } catch (const FbException&) {
      // A lost link took the transaction with it; nothing is left to undo.
    }
    transaction_.release();
    try {
      if (attachment_) attachment_->detach(status_.get());
    } catch (const FbException&) {
      // Detaching a dead link fails; the reference is released all the same.
      return;
    }
    // A successful detach has already released the interface, so the pointer is given up without a
    // second release. After a failed one the return above leaves the release to attachment_
    // itself.
    attachment_.release();
  }

  bool Alive() override { return attachment_ != nullptr && !lost_; }
  bool LinkLost() override { return lost_; }

  TRunResult Run(std::string_view sql, std::span<const TBindValue> params,
                 TDSMemTable* rows) override {
    try {
      // Transaction control is done through the library's transaction objects instead of being
      // prepared as SQL. Only a text that is just one of the three words is taken this way; COMMIT
      // WORK would go on as an ordinary statement.
      const std::string_view text = TrimText(sql);
      if (SameText(text, "BEGIN")) {
        if (transaction_) throw TDBError("a transaction is already open");
        transaction_.reset(StartTransaction());
        return {};
      }
      if (SameText(text, "COMMIT") || SameText(text, "ROLLBACK")) {
        // Ending a transaction when none is open does nothing, while a second BEGIN is an error.
        if (!transaction_) return {};
        ITransaction* ending = transaction_.release();
        if (SameText(text, "COMMIT")) {
          ending->commit(status_.get());
        } else {
          ending->rollback(status_.get());
        }
        return {};
      }
      if (transaction_) return Execute(transaction_.get(), sql, params, rows);
      // A transaction of the statement's own, undone when the statement fails.
      Ref<ITransaction> own(StartTransaction());
      // Execute has loaded the rows and their blobs into the table by the time the commit below
      // ends the transaction they are read in.
      const TRunResult result = Execute(own.get(), sql, params, rows);
      own.release()->commit(status_.get());
      return result;
    } catch (const FbException& error) {
      Fail(error);
    }
  }

  std::string Placeholder(size_t) const override { return "?"; }

  std::string QuoteIdentifier(std::string_view name) const override {
    return QuotedIdentifier(name, '"');
  }

  // "insert ... returning *" is answered with the table's columns listed (the
  // server wants them by name; see Run).
  bool InsertReturnsRow() const override { return true; }

  std::vector<std::string> PrimaryKey(std::string_view table) override {
    // The key's columns hang on the index behind the constraint, so the query joins its segments
    // and orders them by their place in the key. trim removes the blank padding of the catalogue's
    // names.
    return CatalogNames(
        "select trim(s.rdb$field_name) from rdb$relation_constraints c"
        " join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name"
        " where c.rdb$constraint_type = 'PRIMARY KEY' and c.rdb$relation_name = ?"
        " order by s.rdb$field_position",
        table);
  }

  // A selectable procedure (one with SUSPEND) is read with "select * from";
  // an executable one is run with EXECUTE PROCEDURE, whose output values come
  // back as one row. Output values are copied into the parameters by name.
  bool CallProcedure(std::string_view name, std::vector<TProcParam>& params,
                     TDSMemTable& rows) override {
    const bool selectable = IsSelectable(name);
    std::vector<TBindValue> values;
    std::string arguments;
    for (const TProcParam& param : params) {
      // Only input values become arguments, in the order of params, because both call forms give
      // output values back as columns. Two inputs make (?,?); with none the brackets are left out
      // as well.
      if (param.ParamType != TParamType::ptInput && param.ParamType != TParamType::ptInputOutput) {
        continue;
      }
      values.push_back({param.DataType, ParamValueText(param.Value)});
      arguments += (arguments.empty() ? "?" : ",?");
    }
    if (!arguments.empty()) arguments = "(" + arguments + ")";
    if (!selectable) {
      // The output row goes into a table of its own, and the false below tells the caller that
      // rows was not filled.
      TDSMemTable outputs;
      if (Run("execute procedure " + std::string(name) + arguments, values, &outputs).has_rows &&
          !outputs.IsEmpty()) {
        CopyOutputParams(outputs, params);
      }
      return false;
    }
    if (!Run("select * from " + std::string(name) + arguments, values, &rows).has_rows) {
      return false;
    }
    if (!rows.IsEmpty()) CopyOutputParams(rows, params);
    return true;
  }

 private:
  // Every library error of the link goes through here: the message, and
  // whether it came from a broken link.
  [[noreturn]] void Fail(const FbException& error) {
    // Once set, lost_ stays set, so a later error of another kind cannot make a broken link look
    // alive again.
    lost_ = lost_ || IsLostLink(error.getStatus());
    throw TDBError(ErrorText(error.getStatus()));
  }

  ITransaction* StartTransaction() {
    // Read committed with record versions: a read takes the latest committed version instead of
    // waiting for a writer. A write that meets a lock waits up to the lock timeout, given as a
    // one-byte value of 10 seconds, and then fails.
    static constexpr unsigned char kTpb[] = {isc_tpb_version3,
                                             isc_tpb_write,
                                             isc_tpb_read_committed,
                                             isc_tpb_rec_version,
                                             isc_tpb_wait,
                                             isc_tpb_lock_timeout,
                                             1,
                                             10};
    return attachment_->startTransaction(status_.get(), sizeof kTpb, kTpb);
  }

  // "insert into T (...) values (...) returning *" with the columns of T in
  // place of "*"; any other text unchanged.
  std::string WithReturnedColumns(std::string_view sql) {
    static constexpr std::string_view kInsert = "insert into ";
    static constexpr std::string_view kReturning = " returning *";
    // The length test comes first, so that the subtraction for the tail cannot wrap below zero.
    // The spacing must match exactly: a leading blank or a trailing semicolon leaves the text
    // unchanged.
    if (sql.size() < kInsert.size() + kReturning.size() || !StartsWithNoCase(sql, kInsert) ||
        !SameText(sql.substr(sql.size() - kReturning.size()), kReturning)) {
      return std::string(sql);
    }
    const std::string_view rest = sql.substr(kInsert.size());
    // The table name is what stands before the first bracket: "insert into Orders (id) values (?)
    // returning *" yields Orders.
    const std::string_view table = TrimText(rest.substr(0, rest.find('(')));
    const std::vector<std::string> columns = CatalogNames(
        "select trim(rdb$field_name) from rdb$relation_fields where rdb$relation_name = ?"
        " order by rdb$field_position",
        table);
    // Without known columns there is nothing to list, so the clause is cut off and the insert runs
    // without returning a row.
    if (columns.empty()) return std::string(sql.substr(0, sql.size() - kReturning.size()));
    std::string list;
    for (const std::string& column : columns) {
      list += (list.empty() ? "" : ",") + QuoteIdentifier(column);
    }
    // Cuts off the star alone and appends the list: with the columns ID and NAME the text ends in
    // returning "ID","NAME".
    return std::string(sql.substr(0, sql.size() - 1)) + list;
  }

  // The first column of a catalogue query with one parameter, the name of an
  // object: as written when it was created quoted, else in upper case.
  std::vector<std::string> CatalogNames(const std::string& query, std::string_view object) {
    // Orders is looked up as ORDERS and, if that finds nothing, as Orders; written with its quotes
    // it is looked up as Orders first. The first spelling that returns rows wins, so the columns
    // of two objects are not mixed.
    const std::string unquoted = object.size() > 1 && object.front() == '"' && object.back() == '"'
                                     ? std::string(object.substr(1, object.size() - 2))
                                     : std::string();
    std::vector<std::string> names;
    for (const std::string& candidate :
         {unquoted.empty() ? UpperCase(object) : unquoted, std::string(object)}) {
      TDSMemTable found;
      const TBindValue name{TFieldType::ftString, candidate};
      Run(query, {&name, 1}, &found);
      for (found.First(); !found.Eof(); found.Next()) names.push_back(found.Fields(0).AsString());
      if (!names.empty()) break;
    }
    return names;
  }

  bool IsSelectable(std::string_view procedure) {
    const std::vector<std::string> kind = CatalogNames(
        "select cast(rdb$procedure_type as varchar(2)) from rdb$procedures"
        " where rdb$procedure_name = ?",
        procedure);
    // A name the catalogue does not have counts as executable, so the server reports it when
    // CallProcedure runs EXECUTE PROCEDURE.
    return !kind.empty() && kind.front() == "1";
  }

  TRunResult Execute(ITransaction* transaction, std::string_view sql,
                     std::span<const TBindValue> params, TDSMemTable* rows) {
    // This may run a catalogue query through Run, and so through Execute again, before the
    // statement is prepared. The nesting stops there, because that query is a select and passes
    // WithReturnedColumns unchanged.
    const std::string text = WithReturnedColumns(sql);
    const Ref<IStatement> statement(
        attachment_->prepare(status_.get(), transaction, static_cast<unsigned>(text.size()),
                             text.c_str(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
    const Ref<IMessageMetadata> declared(statement->getInputMetadata(status_.get()));
    // Checked before the message is built, as BindParams uses positions in params to index the
    // declared parameters. Two placeholders with one value stop here.
    if (declared->getCount(status_.get()) != params.size()) {
      throw TDBError("the statement has " + std::to_string(declared->getCount(status_.get())) +
                     " parameters; " + std::to_string(params.size()) + " values were given");
    }
    Ref<IMessageMetadata> input;
    std::vector<unsigned char> input_buffer;
    if (!params.empty()) input = BindParams(transaction, declared.get(), params, input_buffer);

    const Ref<IMessageMetadata> output(statement->getOutputMetadata(status_.get()));
    const unsigned columns = output->getCount(status_.get());
    TRunResult outcome;
    if (columns == 0) {
      statement->execute(status_.get(), transaction, input.get(),
                         input_buffer.empty() ? nullptr : input_buffer.data(), nullptr, nullptr);
      outcome.affected = static_cast<int64_t>(statement->getAffectedRecords(status_.get()));
      return outcome;
    }
    outcome.has_rows = true;
    // A caller without a table still needs the statement run to its end, so the rows go into a
    // throwaway table.
    TDSMemTable ignored;
    TDSMemTable& into = rows != nullptr ? *rows : ignored;
    // One buffer holds one row and is overwritten by each fetch, so LoadRow has to move the values
    // into the table before the next.
    std::vector<unsigned char> row(output->getMessageLength(status_.get()));
    const std::vector<TFieldDef> defs = FieldDefs(output.get());
    into.StartLoading(defs);
    const unsigned type = statement->getType(status_.get());
    if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
      Ref<IResultSet> cursor(statement->openCursor(
          status_.get(), transaction, input.get(),
          input_buffer.empty() ? nullptr : input_buffer.data(), output.get(), 0));
      while (cursor->fetchNext(status_.get(), row.data()) == IStatus::RESULT_OK) {
        LoadRow(transaction, output.get(), row.data(), into);
      }
      cursor.release()->close(status_.get());  // closing releases the cursor
    } else {
      // EXECUTE PROCEDURE and "insert ... returning": one row of values.
      statement->execute(status_.get(), transaction, input.get(),
                         input_buffer.empty() ? nullptr : input_buffer.data(), output.get(),
                         row.data());
      LoadRow(transaction, output.get(), row.data(), into);
      outcome.affected = static_cast<int64_t>(statement->getAffectedRecords(status_.get()));
    }
    into.FinishLoading();
    return outcome;
  }

  std::vector<TFieldDef> FieldDefs(IMessageMetadata* meta) {
    std::vector<TFieldDef> defs;
    const unsigned count = meta->getCount(status_.get());
    for (unsigned i = 0; i < count; ++i) {
      // The alias names the field, so "select a as b" gives b. The low bit of the type code only
      // says whether null is allowed and is cleared, because TypeOf compares against the codes
      // without it.
      defs.push_back(
          {meta->getAlias(status_.get(), i),
           TypeOf(meta->getType(status_.get(), i) & ~1u, meta->getSubType(status_.get(), i),
                  meta->getScale(status_.get(), i), meta->getCharSet(status_.get(), i)),
           static_cast<int32_t>(meta->getLength(status_.get(), i))});
    }
    return defs;
  }

  // The message of the parameter values: each as text of its own length,
  // except values for blob parameters, which are written into new blobs.
  Ref<IMessageMetadata> BindParams(ITransaction* transaction, IMessageMetadata* declared,
                                   std::span<const TBindValue> params,
                                   std::vector<unsigned char>& buffer) {
    // The builder starts from the declared parameters, so blob entries keep their type while the
    // others are redefined as text.
    const Ref<IMetadataBuilder> builder(declared->getBuilder(status_.get()));
    std::vector<bool> is_blob(params.size());
    for (unsigned i = 0; i < params.size(); ++i) {
      is_blob[i] = (declared->getType(status_.get(), i) & ~1u) == SQL_BLOB;
      if (is_blob[i]) continue;
      // The added 1 sets the nullable bit, since a value may be null. The length is kept at 1 or
      // more, so a null or empty text still gets a field.
      builder->setType(status_.get(), i, SQL_VARYING + 1);
      builder->setLength(
          status_.get(), i,
          static_cast<unsigned>(std::max<size_t>(params[i].text.value_or("").size(), 1)));
    }
    Ref<IMessageMetadata> input(builder->getMetadata(status_.get()));
    // Size and offsets come from the rebuilt metadata and not from declared, because the new text
    // lengths move the fields.
    buffer.assign(input->getMessageLength(status_.get()), 0);
    for (unsigned i = 0; i < params.size(); ++i) {
      const TBindValue& param = params[i];
      unsigned char* data = buffer.data() + input->getOffset(status_.get(), i);
      // In the message -1 marks a null and 0 a value; for a null the data bytes stay zero as
      // assigned above.
      const int16_t null_flag = param.text ? 0 : -1;
      std::memcpy(buffer.data() + input->getNullOffset(status_.get(), i), &null_flag,
                  sizeof null_flag);
      if (!param.text) continue;
      // Booleans of the layer are "true"/"false", which the server reads as such.
      const std::string& value = *param.text;
      if (is_blob[i]) {
        ISC_QUAD id{};
        Ref<IBlob> blob(attachment_->createBlob(status_.get(), transaction, &id, 0, nullptr));
        // Long values are written in pieces: 70000 bytes make two segments of 32768 and one of
        // 4464. An empty value writes none and gives an empty blob, which differs from null.
        for (size_t at = 0; at < value.size(); at += kBlobSegment) {
          const size_t length = std::min<size_t>(kBlobSegment, value.size() - at);
          blob->putSegment(status_.get(), static_cast<unsigned>(length), value.data() + at);
        }
        blob.release()->close(status_.get());  // closing releases the blob
        // The message carries only the blob's id. The blob was created in the transaction the
        // statement runs in, and it is closed first so that its content is complete.
        std::memcpy(data, &id, sizeof id);
        continue;
      }
      // A varying field is a two-byte length followed by the bytes without a terminator, so "abc"
      // takes 5 bytes.
      const auto length = static_cast<uint16_t>(value.size());
      std::memcpy(data, &length, sizeof length);
      std::memcpy(data + sizeof length, value.data(), value.size());
    }
    return input;
  }

  void LoadRow(ITransaction* transaction, IMessageMetadata* meta, const unsigned char* row,
               TDSMemTable& into) {
    const unsigned count = meta->getCount(status_.get());
    for (unsigned i = 0; i < count; ++i) {
      // The null flag is tested first, because the data bytes of a null field carry no value.
      if (Read<int16_t>(row + meta->getNullOffset(status_.get(), i)) != 0) {
        into.LoadNull();
        continue;
      }
      LoadCell(transaction, meta, i, row + meta->getOffset(status_.get(), i), into);
    }
  }

  void LoadCell(ITransaction* transaction, IMessageMetadata* meta, unsigned i,
                const unsigned char* data, TDSMemTable& into) {
    const unsigned type = meta->getType(status_.get(), i) & ~1u;
    const int scale = meta->getScale(status_.get(), i);
    char text[64];
    switch (type) {
      case SQL_SHORT:
        into.LoadValue(ScaledText(Read<int16_t>(data), scale));
        return;
      case SQL_LONG:
        into.LoadValue(ScaledText(Read<int32_t>(data), scale));
        return;
      case SQL_INT64:
        into.LoadValue(ScaledText(Read<int64_t>(data), scale));
        return;
      // For example 0.1 stored as a float widens to about 0.100000001490116; seven digits give
      // 0.1, which is parsed back so that FloatText gets the plain number.
      case SQL_FLOAT:
        // The float's own shortest digits, not those of its double widening.
        std::snprintf(text, sizeof text, "%.7g", static_cast<double>(Read<float>(data)));
        into.LoadValue(FloatText(std::strtod(text, nullptr)));
        return;
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        into.LoadValue(FloatText(Read<double>(data)));
        return;
      case SQL_BOOLEAN:
        into.LoadValue(*data != 0 ? "true" : "false");
        return;
      case SQL_TYPE_DATE: {
        unsigned year = 0, month = 0, day = 0;
        util_->decodeDate(Read<ISC_DATE>(data), &year, &month, &day);
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
        into.LoadValue(text);
        return;
      }
      // The call fills fractions too, but it is not written, so parts of a second are dropped here
      // and for timestamps: 12:30:05.5 gives 12:30:05.
      case SQL_TYPE_TIME: {
        unsigned hours = 0, minutes = 0, seconds = 0, fractions = 0;
        util_->decodeTime(Read<ISC_TIME>(data), &hours, &minutes, &seconds, &fractions);
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", hours, minutes, seconds);
        into.LoadValue(text);
        return;
      }
      case SQL_TIMESTAMP: {
        const auto stamp = Read<ISC_TIMESTAMP>(data);
        unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
        util_->decodeDate(stamp.timestamp_date, &year, &month, &day);
        util_->decodeTime(stamp.timestamp_time, &hours, &minutes, &seconds, &fractions);
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hours,
                      minutes, seconds);
        LoadDateTimeText(into, text);
        return;
      }
      case SQL_VARYING:
        into.LoadValue(std::string_view(reinterpret_cast<const char*>(data) + sizeof(uint16_t),
                                        Read<uint16_t>(data)));
        return;
      // Blanks are stripped from text only; in an OCTETS column a trailing blank byte may be data,
      // so the full width is kept.
      case SQL_TEXT: {
        // CHAR(n) comes padded with blanks to its width in bytes.
        std::string_view value(reinterpret_cast<const char*>(data),
                               meta->getLength(status_.get(), i));
        if (meta->getCharSet(status_.get(), i) != kOctetsCharset) {
          while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        }
        into.LoadValue(value);
        return;
      }
      case SQL_BLOB:
        into.LoadValue(ReadBlob(transaction, Read<ISC_QUAD>(data)));
        return;
      default:
        throw TDBError("column " + std::string(meta->getAlias(status_.get(), i)) +
                       " has a type this driver does not read (" + std::to_string(type) + ")");
    }
  }

  std::string ReadBlob(ITransaction* transaction, ISC_QUAD id) {
    Ref<IBlob> blob(attachment_->openBlob(status_.get(), transaction, &id, 0, nullptr));
    std::string value;
    char segment[kBlobSegment];
    // RESULT_SEGMENT means the segment was longer than the buffer and its rest follows with the
    // next call, so the part is appended like a whole one. Another result, such as no more data,
    // ends the loop; errors have thrown before that.
    for (;;) {
      unsigned length = 0;
      const int state = blob->getSegment(status_.get(), sizeof segment, segment, &length);
      if (state != IStatus::RESULT_OK && state != IStatus::RESULT_SEGMENT) break;
      value.append(segment, length);
    }
    blob.release()->close(status_.get());  // closing releases the blob
    return value;
  }

  IUtil* util_;
  Status status_;
  Ref<IAttachment> attachment_;
  Ref<ITransaction> transaction_;  // the transaction opened by BEGIN
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<TDriverConnection> OpenFirebird(const TConnectionDef& def) {
  return std::make_unique<FbLink>(def, false);
}

bool CreateFirebirdDatabaseIfMissing(const TConnectionDef& def) {
  try {
    // The probe attaches and detaches again on leaving the block. A database that exists but
    // refuses the login throws out of here, so nothing is created in that case.
    const FbLink probe(def, false);
    return false;
  } catch (const TMissingDatabase&) {
    // Made below; any other failure reaches the caller.
  }
  // This link is closed again on return, so the caller has to open its own with OpenFirebird.
  const FbLink created(def, true);
  return true;
}

}  // namespace quorlin
