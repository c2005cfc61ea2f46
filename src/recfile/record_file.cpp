// DataFile over the store's file, and the data directory value.
#include "recfile/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "recfile/internal/record_schema.h"
#include "recfile/server_place.h"

namespace parcelo {

// --- DataDirectory ---

DataDirectory::DataDirectory(const std::filesystem::path& path)
    : DataDirectory(path, store_for(std::filesystem::absolute(path))) {}

// Takes over a store made by the caller, where the other constructor has store_for() choose one.
// The path is made absolute at once, so a later change of the working directory does not alter
// path_.
DataDirectory::DataDirectory(const std::filesystem::path& path, std::unique_ptr<Store> store)
    : path_(std::filesystem::absolute(path)), store_(std::move(store)) {}

// A negative number of seconds counts as 0: 60 gives 60000 ms, -5 gives 0.
void DataDirectory::set_lock_timeout(int seconds) {
  store_->set_lock_timeout_ms(std::max(0, seconds) * 1000);
}

void DataDirectory::set_lock_timeout_ms(int milliseconds) {
  store_->set_lock_timeout_ms(milliseconds);
}

void DataDirectory::defer_read_ends(bool on) {
  store_->defer_read_ends(on);
}

void DataDirectory::end_reads() {
  store_->end_reads();
}

int DataDirectory::records_held() const {
  return store_->records_held();
}

// Call this before waiting for a key. It ends the deferred reads, so that what is read after the
// wait is not answered from rows fetched before it.
void DataDirectory::at_key_wait() {
  end_reads();
#ifndef NDEBUG
  // Debug builds stop here, because a hold kept during the wait would block other stations for as
  // long as the user takes to press a key.
  if (records_held() != 0) {
    std::fprintf(stderr, "parcelo: a record is held across a wait for a key\n");
    std::abort();
  }
#endif
}

// Goes straight to the store and so past the creatable check in DataFile::create().
Status install_data_file(DataDirectory& dir, const FileDef& def) {
  return dir.store().install(def);
}

// --- DataFile ---

DataFile::DataFile(DataDirectory& dir, const FileDef& def, Record& buffer)
    : def_(def), buffer_(buffer), file_(dir.store().file(def, buffer)) {}

DataFile::~DataFile() = default;

Status DataFile::share() {
  return file_->share();
}
// Open means exclusive here; share() is the call for ordinary use.
Status DataFile::open() {
  return file_->open_exclusive();
}
void DataFile::close() {
  file_->close();
}

Status place_new_file(const std::string& from, const std::string& to) {
  return Status(recfile::place_file(from, to, true));
}

Status DataFile::create() {
  // The refusal also closes the file, so a DataFile that was in use must be shared or opened again
  // afterwards.
  if (!def_.creatable) {
    file_->close();
    return Status(Code::kAccessDenied);
  }
  return file_->create();
}
Status DataFile::build() {
  return file_->rebuild_keys();
}

// The three clears change the buffer alone. The current record and the sequence position stay as
// they are until a call such as set_at_key() takes the key from the buffer.
void DataFile::clear() {
  buffer_.clear();
}
void DataFile::clear_low() {
  buffer_.clear_low();
}
void DataFile::clear_high() {
  buffer_.clear_high();
}

// No buffer is passed in the calls from here on: file_ was given the same buffer_ when it was
// made, and reads and writes go through that one.
Status DataFile::get(int64_t recno) {
  return file_->get(recno);
}
void DataFile::set_start() {
  file_->set_start();
}
void DataFile::set_at_key() {
  file_->set_at_key();
}
Status DataFile::set_at_record(int64_t recno) {
  return file_->set_at_record(recno);
}
Status DataFile::next() {
  return file_->next();
}
Status DataFile::previous() {
  return file_->previous();
}
bool DataFile::eof() {
  return file_->eof();
}
bool DataFile::bof() {
  return file_->bof();
}
Status DataFile::skip(int n) {
  return file_->skip(n);
}

Status DataFile::add() {
  return file_->add();
}
Status DataFile::put() {
  return file_->put();
}
Status DataFile::remove() {
  return file_->remove();
}
Status DataFile::update(int64_t recno, const std::function<void(Record&)>& change) {
  return file_->update(recno, change);
}
Status DataFile::compare_and_put(int64_t recno, const std::string& expected, bool& changed) {
  return file_->compare_and_put(recno, expected, changed);
}
Status DataFile::compare_and_remove(int64_t recno, const std::string& expected, bool& changed) {
  return file_->compare_and_remove(recno, expected, changed);
}
Status DataFile::remove_below_key(int64_t& removed) {
  return file_->remove_below_key(removed);
}
Status DataFile::hold() {
  return file_->hold();
}
Status DataFile::release() {
  return file_->release();
}
int64_t DataFile::pointer() const {
  return file_->pointer();
}
bool DataFile::duplicate() {
  return file_->duplicate();
}

Status DataFile::begin_batch() {
  return file_->begin_batch();
}
Status DataFile::commit_batch() {
  return file_->commit_batch();
}
// Returns no Status, so an error path can call it and still report the failure that led there.
void DataFile::abandon_batch() {
  file_->abandon_batch();
}
bool DataFile::in_batch() const {
  return file_->in_batch();
}

}  // namespace parcelo
