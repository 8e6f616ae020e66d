// Exam events and their time slots through the running server.

#include <gtest/gtest.h>

#include "tests/integration/seating_fixture.h"

namespace {

using seatingtest::json;

// Fixture for the event and slot routes; every test builds its own rows on an emptied database.
class SeatingEventsTest : public seatingtest::SeatingTest {
 protected:
  // Clear runs before each test, so counts such as the two events at the end of the first test do
  // not depend on earlier tests.
  void SetUp() override { Clear(); }

  static json Body(const testsupport::HttpResponse& r) { return r.Json(); }
  // The two-key object the server sends when a reply carries no data; comparing a whole body with
  // it also checks that no data key is present.
  static json Envelope(const char* status, const std::string& message) {
    return json{{"status", status}, {"message", message}};
  }
};

TEST_F(SeatingEventsTest, CreateKeepsTheWrittenDatesAndTheSentFlag) {
  auto c = Admin();
  auto res = c.Post("/api/admin/master/events", {{"name", "PAS Ganjil"},
                                                 {"code", "PAS1"},
                                                 {"start_date", "2026-01-05T00:00:00+07:00"},
                                                 {"end_date", "2026-01-09T00:00:00+07:00"},
                                                 {"is_active", false}});
  ASSERT_EQ(res.status, 201) << res.body;
  auto body = Body(res);
  EXPECT_EQ(body["message"], "Event created successfully");
  EXPECT_EQ(body["data"]["is_active"], false);  // as sent
  // Only the written calendar date is kept: the +07:00 offset is dropped rather than converted,
  // and the date comes back at midnight UTC.
  EXPECT_EQ(body["data"]["start_date"], "2026-01-05T00:00:00Z");
  EXPECT_EQ(body["data"]["end_date"], "2026-01-09T00:00:00Z");
  const auto id = body["data"]["id"].get<std::uint64_t>();
  // The columns hold plain dates, so the database text is the date with no time part.
  EXPECT_EQ(One("SELECT start_date::text || ' ' || end_date::text FROM exam_events WHERE id = " + std::to_string(id)),
            "2026-01-05 2026-01-09");

  // Without the flag, and a later event: the list shows the latest start first.
  res = c.Post(
      "/api/admin/master/events",
      {{"name", "PAS Genap"}, {"start_date", "2026-06-01T23:30:00-05:00"}, {"end_date", "2026-06-02T00:00:00Z"}});
  ASSERT_EQ(res.status, 201) << res.body;
  // is_active was left out of this body, and the server defaults it to true.
  EXPECT_EQ(Body(res)["data"]["is_active"], true);
  // Traced: 23:30 at -05:00 is 04:30 on June 2 in UTC, yet the reply keeps the written June 1, so
  // the date is taken as written, not converted.
  EXPECT_EQ(Body(res)["data"]["start_date"], "2026-06-01T00:00:00Z");
  // With no code sent, the reply leaves the key out altogether rather than giving null or an empty
  // string.
  EXPECT_FALSE(Body(res)["data"].contains("code"));
  auto list = Body(c.Get("/api/admin/master/events"));
  EXPECT_EQ(list["message"], "Events fetched");
  ASSERT_EQ(list["data"].size(), 2u);
  EXPECT_EQ(list["data"][0]["name"], "PAS Genap");
  EXPECT_EQ(list["data"][1]["name"], "PAS Ganjil");

  // Dates that are no RFC 3339 date-times, and bodies that are no JSON.
  for (const json& bad : {json{{"name", "X"}, {"start_date", "2026-01-05"}}, json{{"name", "X"}, {"end_date", 5}}}) {
    res = c.Post("/api/admin/master/events", bad);
    EXPECT_EQ(res.status, 400) << bad.dump();
    EXPECT_EQ(Body(res)["status"], "fail");
    EXPECT_NE(Body(res)["message"].get<std::string>().find("tidak sesuai (diharapkan tanggal-waktu RFC 3339)"),
              std::string::npos)
        << res.body;
  }
  // A truncated body is caught before any field check and gives the JSON-format message instead.
  res = c.PostRaw("/api/admin/master/events", "{", "application/json");
  EXPECT_EQ(Body(res), Envelope("fail", "Format data JSON tidak valid"));
  // None of the rejected posts wrote a row: only the two events created above remain.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_events"), 2);
}

TEST_F(SeatingEventsTest, UpdateWritesOnlyAllowedColumns) {
  // The event is inserted by SQL with the fixture's fixed June dates, which the update then
  // changes.
  const auto id = Event("UTS", "UTS");
  const std::string path = "/api/admin/master/events/" + std::to_string(id);
  auto c = Admin();

  auto res = c.Put(path, {{"name", "UTS Genap"}, {"start_date", "2026-03-02T00:00:00+07:00"}, {"is_active", false}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Body(res), Envelope("success", "Event updated successfully"));
  // The start date sent with +07:00 is stored as 2026-03-02, the written date, just as on create.
  EXPECT_EQ(One("SELECT name || ' ' || start_date::text || ' ' || is_active::text FROM exam_events"),
            "UTS Genap 2026-03-02 false");

  // A key that names no column, or one that may not be written: nothing changes.
  struct Case {
    json body;
    std::string message;
  };
  // Each case is refused with status 500 and a message naming the offending key verbatim,
  // including a key that holds SQL text.
  for (const auto& k :
       {Case{{{"name", "Lain"}, {"kolom_baru", 1}}, "kolom 'kolom_baru' tidak dapat diubah"},
        Case{{{"id", id + 100}}, "kolom 'id' tidak dapat diubah"},
        Case{{{"created_at", "2020-01-01T00:00:00Z"}}, "kolom 'created_at' tidak dapat diubah"},
        Case{{{"name; DROP TABLE rooms; --", "x"}}, "kolom 'name; DROP TABLE rooms; --' tidak dapat diubah"}}) {
    res = c.Put(path, k.body);
    EXPECT_EQ(res.status, 500) << k.body.dump();
    EXPECT_EQ(Body(res), Envelope("error", k.message));
  }
  // The first case also sent a valid name, yet the name is unchanged, so one bad key rejects the
  // whole body before anything is written.
  EXPECT_EQ(One("SELECT name FROM exam_events"), "UTS Genap");
  // The case that sent an id did not renumber the row.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_events WHERE id = " + std::to_string(id)), 1);

  // Not an object: a binding failure. A non-numeric id matches nothing and succeeds.
  EXPECT_EQ(c.Put(path, json::array({1})).status, 400);
  res = c.Put("/api/admin/master/events/abc", {{"name", "Tidak Ada"}});
  // The unknown path id still gets success though no row matches; the next check shows no row was
  // renamed.
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(One("SELECT name FROM exam_events"), "UTS Genap");
}

TEST_F(SeatingEventsTest, ToggleSetsTheFlagFromTheBody) {
  const auto id = Event("UAS", "UAS");
  const std::string path = "/api/admin/master/events/" + std::to_string(id) + "/toggle-status";
  auto c = Admin();
  // An empty object sets the flag to false: a missing is_active is read as false, not as a flip of
  // the current value.
  auto res = c.Put(path, json::object());
  EXPECT_EQ(Body(res), Envelope("success", "Status updated successfully"));
  EXPECT_EQ(One("SELECT is_active::text FROM exam_events"), "false");
  // Only the stored flag is checked here, not the reply.
  c.Put(path, {{"is_active", true}});
  EXPECT_EQ(One("SELECT is_active::text FROM exam_events"), "true");
  // An empty body with a JSON content type is not an empty object: it fails to parse, and the flag
  // stays as the previous call set it.
  res = c.Request("PUT", path, "", {{"Content-Type", "application/json"}});
  EXPECT_EQ(Body(res), Envelope("fail", "Format data JSON tidak valid"));
  EXPECT_EQ(One("SELECT is_active::text FROM exam_events"), "true");
}

TEST_F(SeatingEventsTest, DeleteIsRefusedWhileAnythingRefersToTheEvent) {
  auto c = Admin();
  const auto with_schedule = Event("Dengan Jadwal", "J");
  // A schedule row written directly, so the event has exactly one dependent, of the schedule kind.
  Exec(
      "INSERT INTO schedules (event_id, title, start_datetime, end_datetime, duration_minutes, created_at, "
      "updated_at) VALUES (" +
      std::to_string(with_schedule) + ", 'Matematika', now(), now(), 90, now(), now())");
  auto res = c.Delete("/api/admin/master/events/" + std::to_string(with_schedule));
  // A refused delete comes back as status 500 with an error envelope, not as a 4xx.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Body(res), Envelope("error",
                                "Acara Ujian tidak dapat dihapus karena masih memiliki Jadwal Ujian yang terhubung. "
                                "Hapus atau pindahkan jadwal terlebih dahulu."));

  // Rooms and slots share this message; a schedule gets its own, checked just above.
  const std::string dependents =
      "Acara Ujian tidak dapat dihapus karena masih memiliki ruangan, sesi, atau alokasi siswa. Hapus data tersebut "
      "terlebih dahulu.";
  const auto with_room = Event("Dengan Ruang", "R");
  Room(with_room, "Lab 1", 30);
  res = c.Delete("/api/admin/master/events/" + std::to_string(with_room));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Body(res), Envelope("error", dependents));

  const auto with_slot = Event("Dengan Sesi", "S");
  Slot(with_slot, "Sesi 1", "07:30:00");
  EXPECT_EQ(Body(c.Delete("/api/admin/master/events/" + std::to_string(with_slot))), Envelope("error", dependents));
  // All three refused events still exist.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_events"), 3);

  const auto bare = Event("Kosong", "K");
  res = c.Delete("/api/admin/master/events/" + std::to_string(bare));
  EXPECT_EQ(Body(res), Envelope("success", "Event deleted successfully"));
  // Four events existed once bare was made; deleting it leaves three.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_events"), 3);
  // A non-numeric id gets the same success reply though nothing was deleted.
  EXPECT_EQ(Body(c.Delete("/api/admin/master/events/x")), Envelope("success", "Event deleted successfully"));
}

TEST_F(SeatingEventsTest, SlotTimesAndNames) {
  const auto event = Event("PAS", "PAS");
  const auto other = Event("PTS", "PTS");
  auto c = Admin();
  // Every slot made through this helper is sent with is_active false, and replies are expected to
  // echo it.
  auto create = [&](std::uint64_t ev, const std::string& name, const std::string& start, const std::string& end) {
    return c.Post("/api/admin/master/sessions",
                  {{"event_id", ev}, {"name", name}, {"start_time", start}, {"end_time", end}, {"is_active", false}});
  };

  // Name and end time carry stray spaces: the name is trimmed, and the trimmed five-character
  // HH:MM times get seconds appended.
  auto res = create(event, "  Sesi 1 ", "07:30", "09:30 ");
  ASSERT_EQ(res.status, 201) << res.body;
  auto data = Body(res)["data"];
  EXPECT_EQ(Body(res)["message"], "Session created successfully");
  EXPECT_EQ(data["name"], "Sesi 1");
  EXPECT_EQ(data["start_time"], "07:30:00");
  EXPECT_EQ(data["end_time"], "09:30:00");
  EXPECT_EQ(data["is_active"], false);  // as sent
  const auto sesi1 = data["id"].get<std::uint64_t>();

  // The end time already has seconds and comes back exactly as sent.
  res = create(event, "Sesi 0", "7:30", "07:30:00");
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(Body(res)["data"]["start_time"], "7:30");  // four characters: unchanged
  EXPECT_EQ(Body(res)["data"]["end_time"], "07:30:00");

  // The duplicate check ignores case: "SESI 1" clashes with the stored "Sesi 1" of the same event.
  res = create(event, "SESI 1", "10:00", "12:00");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Body(res), Envelope("error", "nama sesi 'SESI 1' sudah terdaftar pada event ini"));
  // The same name under another event is accepted, so names are unique only within an event.
  EXPECT_EQ(create(other, "SESI 1", "10:00", "12:00").status, 201);
  // A name of only spaces trims to empty and is refused with an error envelope.
  EXPECT_EQ(Body(create(event, "   ", "10:00", "12:00")), Envelope("error", "nama sesi tidak boleh kosong"));
  // Without event_id the body fails as a 400 before the name is checked.
  res = c.Post("/api/admin/master/sessions", {{"name", "Sesi 9"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(Body(res), Envelope("fail", "Sesi Acara (Event ID) wajib diisi"));

  // By start time as text ("07:30:00" < "10:00:00" < "7:30"), then id.
  const auto sesi2 = Slot(event, "Sesi 2", "10:00:00");
  auto list = Body(c.Get("/api/admin/master/events/" + std::to_string(event) + "/sessions"));
  EXPECT_EQ(list["message"], "Sessions fetched");
  std::vector<std::string> names;
  for (const auto& s : list["data"]) names.push_back(s["name"]);
  // Sesi 0's start "7:30" sorts last because, compared as text, '7' is greater than both '0' and
  // '1'.
  EXPECT_EQ(names, (std::vector<std::string>{"Sesi 1", "Sesi 2", "Sesi 0"}));
  // A non-numeric event id lists nothing rather than failing.
  EXPECT_EQ(Body(c.Get("/api/admin/master/events/abc/sessions"))["data"], json::array());

  // Renames: to its own name, to another's in another case, to nothing.
  const std::string path1 = "/api/admin/master/sessions/" + std::to_string(sesi1);
  // Renaming a slot to its own name, even with padding, is no clash with itself; the start "
  // 08:00" is trimmed and padded to 08:00:00 as on create.
  EXPECT_EQ(Body(c.Put(path1, {{"name", " Sesi 1 "}, {"start_time", " 08:00"}})),
            Envelope("success", "Session updated successfully"));
  EXPECT_EQ(One("SELECT name || '|' || start_time FROM event_sessions WHERE id = " + std::to_string(sesi1)),
            "Sesi 1|08:00:00");
  // The clash check on rename also ignores case: "sesi 2" matches Sesi 2.
  res = c.Put(path1, {{"name", "sesi 2"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Body(res), Envelope("error", "nama sesi 'sesi 2' sudah digunakan pada event ini"));
  // A key that may not be written refuses the body even next to a valid name.
  EXPECT_EQ(Body(c.Put(path1, {{"name", "Sesi 1"}, {"id", 5}})), Envelope("error", "kolom 'id' tidak dapat diubah"));
  // Unlike create, an update to an empty name is accepted and stored as an empty string.
  EXPECT_EQ(c.Put("/api/admin/master/sessions/" + std::to_string(sesi2), {{"name", ""}}).status, 200);
  EXPECT_EQ(One("SELECT name FROM event_sessions WHERE id = " + std::to_string(sesi2)), "");
  // An unknown non-numeric slot id gives 200, and no row gets the name.
  EXPECT_EQ(c.Put("/api/admin/master/sessions/zz", {{"name", "X"}}).status, 200);
  EXPECT_EQ(Count("SELECT count(*) FROM event_sessions WHERE name = 'X'"), 0);
}

TEST_F(SeatingEventsTest, SlotDeletionsSkipSlotsInUse) {
  const auto event = Event("PAS", "PAS");
  // Only used gets an allocation below; free1 and free2 have none.
  const auto used = Slot(event, "Pakai", "07:30:00");
  const auto free1 = Slot(event, "Bebas 1", "08:00:00");
  const auto free2 = Slot(event, "Bebas 2", "09:00:00");
  const auto room = Room(event, "Lab", 30);
  const auto level = Level("X");
  // A group of 0 stores NULL for the student's group.
  const auto s = Student("S1", "Ani", level, 0);
  // The allocation ties the student, the room and the used slot together at seat 1.
  Exec(
      "INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number, "
      "created_at, updated_at) VALUES (" +
      std::to_string(event) + ", " + std::to_string(s) + ", " + std::to_string(room) + ", " + std::to_string(used) +
      ", 1, 'PAS-S1', now(), now())");
  auto c = Admin();

  // The single delete refuses a slot that still has allocations.
  auto res = c.Delete("/api/admin/master/sessions/" + std::to_string(used));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Body(res), Envelope("error", "sesi tidak dapat dihapus karena masih terdapat alokasi siswa pada sesi ini"));
  EXPECT_EQ(Body(c.Delete("/api/admin/master/sessions/" + std::to_string(free2))),
            Envelope("success", "Session deleted successfully"));

  // Partial: the free one and an unknown id count as deleted.
  res = c.Post("/api/admin/master/sessions/bulk-delete", {{"ids", {used, free1, 987654}}});
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Body(res),
            (json{{"status", "success"},
                  {"message", "2 sesi berhasil dihapus, tetapi 1 sesi dilewati karena masih memiliki alokasi siswa"},
                  {"data", {{"deleted_count", 2}}}}));
  // Only used remains: free2 went by the single delete and free1 by the bulk one.
  EXPECT_EQ(Count("SELECT count(*) FROM event_sessions"), 1);

  // When every listed slot is skipped the reply is a 400 fail, not a success with zero.
  res = c.Post("/api/admin/master/sessions/bulk-delete", {{"ids", {used}}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(Body(res),
            Envelope("fail", "Semua sesi yang dipilih tidak dapat dihapus karena masih memiliki alokasi siswa"));
  // An empty list is not the all-skipped case: it succeeds with a count of 0 and a differently
  // worded message.
  res = c.Post("/api/admin/master/sessions/bulk-delete", {{"ids", json::array()}});
  EXPECT_EQ(Body(res),
            (json{{"status", "success"}, {"message", "0 Sesi berhasil dihapus"}, {"data", {{"deleted_count", 0}}}}));
  // A missing ids key and a null one are both refused as bad input.
  EXPECT_EQ(c.Post("/api/admin/master/sessions/bulk-delete", json::object()).status, 400);
  EXPECT_EQ(c.Post("/api/admin/master/sessions/bulk-delete", {{"ids", nullptr}}).status, 400);
}

TEST_F(SeatingEventsTest, EveryRouteNeedsTheEventsPrivilege) {
  const auto event = Event("PAS", "PAS");
  const std::string e = std::to_string(event);
  struct Route {
    const char* method;
    std::string path;
  };
  // Room, room-allocation and print routes fall under the same privilege as events and slots; the
  // id 1 in slot and room paths need not exist, since a 403 is expected in every case.
  const std::vector<Route> routes = {
      {"GET", "/api/admin/master/events"},
      {"POST", "/api/admin/master/events"},
      {"PUT", "/api/admin/master/events/" + e},
      {"DELETE", "/api/admin/master/events/" + e},
      {"PUT", "/api/admin/master/events/" + e + "/toggle-status"},
      {"GET", "/api/admin/master/events/" + e + "/sessions"},
      {"POST", "/api/admin/master/sessions"},
      {"POST", "/api/admin/master/sessions/bulk-delete"},
      {"PUT", "/api/admin/master/sessions/1"},
      {"DELETE", "/api/admin/master/sessions/1"},
      {"GET", "/api/admin/master/rooms"},
      {"GET", "/api/admin/master/rooms/export"},
      {"POST", "/api/admin/master/rooms"},
      {"POST", "/api/admin/master/rooms/bulk"},
      {"POST", "/api/admin/master/rooms/bulk-delete"},
      {"POST", "/api/admin/master/rooms/import"},
      {"PUT", "/api/admin/master/rooms/1"},
      {"DELETE", "/api/admin/master/rooms/1"},
      {"GET", "/api/admin/master/room-allocation/print-cards?event_id=" + e},
      {"GET", "/api/admin/master/room-allocation/print-attendance?event_id=" + e},
      {"GET", "/api/admin/master/room-allocation/print-report?event_id=" + e},
      {"GET", "/api/admin/master/room-allocation/print-labels?event_id=" + e},
      {"GET", "/api/admin/master/room-allocation/print-layout?event_id=" + e},
      {"POST", "/api/admin/master/room-allocation/generate"},
      {"DELETE", "/api/admin/master/room-allocation/event/" + e},
  };
  // A staff token for the guru role, which this test expects to lack the events privilege.
  const std::string guru = testsupport::StaffToken("guru");
  for (const auto& r : routes) {
    // A body only where the method carries one (the test client would send a GET with a body as POST).
    const std::string body = std::string(r.method) == "GET" ? "" : "{}";
    auto res = Client().Request(r.method, r.path, body,
                                {{"Authorization", "Bearer " + guru}, {"Content-Type", "application/json"}});
    // Every route must answer 403 with the same fail envelope.
    EXPECT_EQ(res.status, 403) << r.method << " " << r.path;
    EXPECT_EQ(res.Json(), Envelope("fail", "Access denied")) << r.path;
  }
  // Operators hold "events" by default.
  EXPECT_EQ(As("operator").Get("/api/admin/master/events").status, 200);
  // None of the refused requests created or deleted an event: only the one made at the start
  // remains.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_events"), 1);
}

}  // namespace
