// The records of the day files and of the server's answers: what reads, what
// does not, and the exact bytes that are written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/server_records.h"

namespace qv {
namespace {

const char* const ENTRY = R"({"label":"Code","kind":"app","task_id":"","space_id":"","secs":120})";

TEST(DayRecords, JournalEntryForms) {
  struct Case {
    const char* what;
    std::string entry;  // one entry under the key "k"
    bool ok;
  };
  const std::vector<Case> cases = {
      {"without task_label and sources", ENTRY, true},
      {"task_label null", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":1,"task_label":null})", false},
      {"sources null", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":1,"sources":null})", false},
      {"array of five", R"(["a","app","","",5])", true},
      {"array of four", R"(["a","app","",""])", false},
      {"array of seven", R"(["a","app","","",5,"t",{"x":1}])", true},
      {"array of eight", R"(["a","app","","",5,"t",{},1])", false},
      {"secs as a fraction", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":120.0})", false},
      {"secs negative", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":-1})", false},
      {"secs largest", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":18446744073709551615})", true},
      {"source seconds as a string", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":1,"sources":{"x":"1"}})", false},
      {"missing kind", R"({"label":"a","task_id":"","space_id":"","secs":1})", false},
      {"unknown key with any value", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":1,"extra":{"a":[null]}})", true},
      {"duplicate secs", R"({"label":"a","kind":"app","task_id":"","space_id":"","secs":1,"secs":1})", false},
      {"a string", R"("a")", false},
  };
  for (const auto& c : cases) {
    auto j = parse_journal("{\"k\":" + c.entry + "}");
    EXPECT_EQ(j.has_value(), c.ok) << c.what << ": " << (j ? "" : j.error());
  }

  auto j = parse_journal(std::string("{\"k\":") + ENTRY + ",\"k\":" +
                         R"(["Zoom","meeting","t","s",9,"T",{"zoom":3,"chrome":4,"zoom":5}]})");
  ASSERT_TRUE(j) << j.error();
  ASSERT_EQ(j->size(), 1u) << "a repeated journal key keeps the later entry";
  const JournalEntry& e = j->at("k");
  EXPECT_EQ(e, (JournalEntry{"Zoom", "meeting", "t", "s", 9, "T", {{"chrome", 4}, {"zoom", 5}}}));

  auto plain = parse_journal(std::string("{\"k\":") + ENTRY + "}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->at("k").task_label, "");
  EXPECT_TRUE(plain->at("k").sources.empty());
  EXPECT_FALSE(parse_journal("[]")) << "a journal is an object";
}

TEST(DayRecords, FiledMarkAndCorrectionForms) {
  struct Case {
    const char* what;
    std::function<bool()> reads;
    bool ok;
  };
  auto days = [](std::string mark) { return parse_days_filed("{\"2026-03-01\":" + mark + "}").has_value(); };
  auto corr = [](std::string list) { return parse_corrections(list).has_value(); };
  const std::vector<Case> cases = {
      {"mark without choices", [&] { return days(R"({"at":1,"blocks":2,"secs":3,"auto":false})"); }, true},
      {"mark without auto", [&] { return days(R"({"at":1,"blocks":2,"secs":3})"); }, false},
      {"mark auto as 1", [&] { return days(R"({"at":1,"blocks":2,"secs":3,"auto":1})"); }, false},
      {"mark as an array of four", [&] { return days(R"([1,2,3,true])"); }, true},
      {"mark as an array of three", [&] { return days(R"([1,2,3])"); }, false},
      {"dismissed holding a number", [&] { return days(R"({"at":1,"blocks":2,"secs":3,"auto":true,"dismissed":[1]})"); }, false},
      {"picks holding a number", [&] { return days(R"({"at":1,"blocks":2,"secs":3,"auto":true,"picks":{"a":1}})"); }, false},
      {"clients as an array", [&] { return days(R"({"at":1,"blocks":2,"secs":3,"auto":true,"clients":[]})"); }, false},
      {"corrections empty", [&] { return corr("[]"); }, true},
      {"correction as an array of five", [&] { return corr(R"([["s","c","a","t",1]])"); }, true},
      {"correction as an array of four", [&] { return corr(R"([["s","c","a","t"]])"); }, false},
      {"correction without title", [&] { return corr(R"([{"space_id":"s","client":"c","app":"a","at":1}])"); }, false},
      {"one bad correction fails the list", [&] { return corr(R"([["s","c","a","t",1],["s","c","a","t",-1]])"); }, false},
      {"corrections as an object", [&] { return corr("{}"); }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reads(), c.ok) << c.what;

  auto d = parse_days_filed(R"({"2026-03-01":{"at":1,"blocks":2,"secs":3,"auto":true},)"
                            R"("2026-03-01":{"at":9,"blocks":8,"secs":7,"auto":false,"dismissed":["a","a"],)"
                            R"("picks":{"k":"t1","k":"t2"},"clients":{"c":"s"}}})");
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ(d->at("2026-03-01"), (FiledMark{9, 8, 7, false, {"a", "a"}, {{"k", "t2"}}, {{"c", "s"}}}));

  auto c = parse_corrections(R"([{"at":5,"title":"T","app":"A","client":"C","space_id":"S"},["s2","c2","","",0]])");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, (Corrections{{"S", "C", "A", "T", 5}, {"s2", "c2", "", "", 0}}));
}

TEST(DayRecords, PlaceForms) {
  const char* base = R"("space_id":"s","agreed":2,"unsure":0,"mixed":false,"last_at":5)";
  auto places = [](std::string value) { return parse_places("{\"p\":" + value + "}"); };
  auto ok = places(std::string("{") + base + "}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("p"), (Place{"s", 2, 0, false, 5, ""}));
  EXPECT_TRUE(places(std::string("{") + base + ",\"checked_day\":\"2026-01-01\",\"other\":[1]}"));
  EXPECT_FALSE(places(R"({"space_id":"s","agreed":2,"unsure":0,"last_at":5})")) << "without mixed";
  EXPECT_FALSE(places(R"({"space_id":"s","agreed":4294967296,"unsure":0,"mixed":false,"last_at":5})"));
  EXPECT_FALSE(places(R"({"space_id":"s","agreed":-1,"unsure":0,"mixed":false,"last_at":5})"));
  EXPECT_FALSE(places(R"({"space_id":"s","agreed":2,"unsure":0.5,"mixed":false,"last_at":5})"));
  EXPECT_TRUE(places(R"({"space_id":"s","agreed":4294967295,"unsure":0,"mixed":false,"last_at":5})"));
  EXPECT_TRUE(places(R"(["s",1,0,true,9])"));
  EXPECT_FALSE(places(R"(["s",1,0,true])"));
}

TEST(DayRecords, WrittenForms) {
  JournalEntry e{"Caf\xC3\xA9 \"1\"", "app", "", "", 120, "", {{"zoom", 1}, {"chrome", 2}, {"code", 3}, {"\xC3\xA9", 4}, {"Z", 5}}};
  EXPECT_EQ(serialize_journal_entry(e).dump(),
            "{\"label\":\"Caf\xC3\xA9 \\\"1\\\"\",\"kind\":\"app\",\"task_id\":\"\",\"space_id\":\"\",\"secs\":120,"
            "\"task_label\":\"\",\"sources\":{\"Z\":5,\"chrome\":2,\"code\":3,\"zoom\":1,\"\xC3\xA9\":4}}")
      << "sources in ascending byte order";

  FiledMark m{1, 2, 3, true, {"b", "a"}, {{"k", "t"}}, {}};
  EXPECT_EQ(serialize_filed_mark(m).dump(),
            R"({"at":1,"blocks":2,"secs":3,"auto":true,"dismissed":["b","a"],"picks":{"k":"t"},"clients":{}})");

  EXPECT_EQ(serialize_correction({"s", "c", "a", "t\n", 18446744073709551615u}).dump(),
            R"({"space_id":"s","client":"c","app":"a","title":"t\n","at":18446744073709551615})");

  EXPECT_EQ(serialize_place({"s", 4294967295u, 0, true, 7, "2026-01-02"}).dump(),
            R"({"space_id":"s","agreed":4294967295,"unsure":0,"mixed":true,"last_at":7,"checked_day":"2026-01-02"})");

  // Control characters are escaped, everything else is written as UTF-8.
  Correction ctl{std::string("\x01\x1f\t", 3), "\xE2\x80\x94", "", "", 0};
  EXPECT_EQ(serialize_correction(ctl).dump(),
            "{\"space_id\":\"\\u0001\\u001f\\t\",\"client\":\"\xE2\x80\x94\",\"app\":\"\",\"title\":\"\",\"at\":0}");

  // Everything written reads back as it was.
  Journal j{{"app:code", e}, {"meeting", {"Call", "meeting", "", "", 9, "", {}}}};
  auto back = parse_journal(json::to_json(j).dump());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, j);
  FiledDays fd{{"2026-01-01", m}};
  EXPECT_EQ(*parse_days_filed(json::to_json(fd).dump()), fd);
}

TEST(ServerRecords, SmallAnswers) {
  EXPECT_EQ(parse_reply("{}")->already, false);
  EXPECT_FALSE(parse_reply("{}")->error);
  EXPECT_TRUE(parse_reply("[]"));
  auto r = parse_reply(R"({"error":null,"already":true})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->already);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(parse_reply(R"([false,"no"])")->error, "no");
  EXPECT_FALSE(parse_reply(R"({"already":true,"already":true})"));
  EXPECT_FALSE(parse_reply(R"([false,"no",1])"));
  EXPECT_FALSE(parse_reply(R"({"already":1})"));

  auto ended_err = parse_ended("{}");
  ASSERT_FALSE(ended_err);
  EXPECT_NE(ended_err.error().find("missing field `ended`"), std::string::npos) << ended_err.error();
  EXPECT_EQ(parse_ended(R"({"ended":3})")->ended, 3u);
  EXPECT_EQ(parse_ended(R"({"ended":4294967295})")->ended, 4294967295u);
  EXPECT_EQ(parse_ended("[0]")->ended, 0u);
  for (const char* bad : {R"({"ended":3.0})", R"({"ended":1e3})", R"({"ended":-1})", R"({"ended":4294967296})",
                          R"({"ended":"3"})", "[]", R"({"ended":3}{})"})
    EXPECT_FALSE(parse_ended(bad)) << bad;

  EXPECT_FALSE(parse_api_error("{}")->error);
  EXPECT_EQ(parse_api_error(R"({"error":"Nope","code":9})")->error, "Nope");
  EXPECT_EQ(parse_api_error(R"(["Nope"])")->error, "Nope");
  EXPECT_FALSE(parse_api_error("[]"));
  EXPECT_FALSE(parse_api_error(R"({"error":5})"));
  EXPECT_FALSE(parse_api_error("<html>"));

  EXPECT_FALSE(parse_refusal_body("{}")->ai);
  EXPECT_FALSE(parse_refusal_body("[]")->ai);
  auto refusal = parse_refusal_body(R"({"ai":{"state":"month_used","monthLeft":0}})");
  ASSERT_TRUE(refusal);
  ASSERT_TRUE(refusal->ai);
  EXPECT_EQ(refusal->ai->state, "month_used");
  EXPECT_FALSE(parse_refusal_body(R"({"ai":{"monthLeft":null}})"));

  auto cls = parse_classify_body("{}");
  ASSERT_TRUE(cls);
  EXPECT_FALSE(cls->space_id);
  EXPECT_FALSE(cls->name);
  EXPECT_FALSE(cls->sure);
  EXPECT_FALSE(parse_classify_body("[]"));
  EXPECT_DOUBLE_EQ(*parse_classify_body(R"({"spaceId":"s","sure":1})")->sure, 1.0);
  EXPECT_FALSE(parse_classify_body(R"({"spaceId":"s","sure":null})")->sure);
  auto noclient = parse_classify_body(R"({"spaceId":null,"name":"Acme"})");
  ASSERT_TRUE(noclient);
  EXPECT_FALSE(noclient->space_id);
  EXPECT_EQ(noclient->name, "Acme");
  auto arr = parse_classify_body(R"(["s"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->space_id, "s");
  EXPECT_FALSE(arr->name);
  EXPECT_FALSE(arr->sure);
  EXPECT_FALSE(parse_classify_body(R"({"sure":"high"})"));

  EXPECT_FALSE(parse_task_body("{}")->task_id);
  EXPECT_FALSE(parse_task_body("[]"));
  EXPECT_EQ(parse_task_body(R"({"taskId":"t"})")->task_id, "t");
  EXPECT_FALSE(parse_task_body(R"({"taskId":7})"));

  auto v_err = parse_versions("{}");
  ASSERT_FALSE(v_err);
  EXPECT_NE(v_err.error().find("missing field `desktop`"), std::string::npos) << v_err.error();
  EXPECT_FALSE(parse_versions("[]"));
  auto v = parse_versions(R"({"desktop":"1.5.0","extension":"2.0","extensionUrl":"https://x/y","released":"2026-01-01"})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, (Versions{"1.5.0", "2.0", "https://x/y"}));
  EXPECT_FALSE(parse_versions(R"({"desktop":"1","extension":"2"})"));
  EXPECT_FALSE(parse_versions(R"({"desktop":"1","extension":"2","extensionUrl":"u"} {"desktop":"1"})"));
}

TEST(ServerRecords, Context) {
  auto empty = parse_observer_context(R"({"spaces":[],"tasks":[]})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ObserverContext{});
  EXPECT_EQ(*parse_observer_context(R"({"spaces":[],"tasks":[],"ai":null})"), ObserverContext{});
  auto ai = parse_observer_context(R"({"spaces":[],"tasks":[],"ai":{}})");
  ASSERT_TRUE(ai);
  ASSERT_TRUE(ai->ai);
  EXPECT_EQ(*ai->ai, AiStanding{});

  auto full = parse_observer_context(R"({
    "spaces": [
      {"id":"s1","key":"AC","name":"Acme","keywords":["acme"],"addresses":["acme.test"],"never":["lunch"],"private":false},
      {"id":"s2","key":"B","name":"Beta","extra":{"deep":[[1]]}},
      ["s3","C","Gamma"]
    ],
    "tasks": [{"id":"t1","ref":"AC-1","name":"Build","spaceId":"nowhere"}],
    "ai": {"state":"on","monthLeft":0.25,"resetsAt":"2026-01-01T00:00:00Z","monthResetsAt":"x"},
    "toolWindows": true
  })"
                                         "\n");
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->spaces.size(), 3u);
  EXPECT_EQ(full->spaces[0], (CtxSpace{"s1", "AC", "Acme", {"acme"}, {"acme.test"}, {"lunch"}, false}));
  EXPECT_EQ(full->spaces[1], (CtxSpace{"s2", "B", "Beta", {}, {}, {}, true})) << "a space is private unless it says not";
  EXPECT_EQ(full->spaces[2], (CtxSpace{"s3", "C", "Gamma", {}, {}, {}, true}));
  EXPECT_EQ(full->tasks.at(0), (CtxTask{"t1", "AC-1", "Build", "nowhere"}));
  EXPECT_EQ(*full->ai, (AiStanding{"on", 0.25, "2026-01-01T00:00:00Z", "x"}));
  EXPECT_TRUE(full->tool_windows);

  EXPECT_DOUBLE_EQ(parse_observer_context(R"({"spaces":[],"tasks":[],"ai":{"monthLeft":1}})")->ai->month_left, 1.0);
  EXPECT_DOUBLE_EQ(parse_observer_context(R"({"spaces":[],"tasks":[],"ai":{"monthLeft":-3}})")->ai->month_left, -3.0);
  EXPECT_TRUE(parse_observer_context("[[],[]]"));

  struct Bad {
    const char* what;
    const char* body;
    const char* message;  // part of the error, or ""
  };
  const std::vector<Bad> bad = {
      {"without tasks", R"({"spaces":[]})", "missing field `tasks`"},
      {"without both", R"({})", "missing field `spaces`"},
      {"second spaces key", R"({"spaces":[],"tasks":[],"spaces":[]})", "duplicate field `spaces`"},
      {"private as 0", R"({"spaces":[{"id":"s","key":"k","name":"n","private":0}],"tasks":[]})", ""},
      {"task id as a number", R"({"spaces":[],"tasks":[{"id":7,"ref":"r","name":"n","spaceId":"s"}]})", ""},
      {"monthLeft null", R"({"spaces":[],"tasks":[],"ai":{"monthLeft":null}})", ""},
      {"keywords null", R"({"spaces":[{"id":"s","key":"k","name":"n","keywords":null}],"tasks":[]})", ""},
      {"array of one", "[[]]", "invalid length 1"},
      {"array of five", "[[],[],null,false,1]", ""},
      {"other trailing character", R"({"spaces":[],"tasks":[]};)", "trailing"},
      {"toolWindows as a string", R"({"spaces":[],"tasks":[],"toolWindows":"yes"})", ""},
      {"space missing its name", R"({"spaces":[["s","k"]],"tasks":[]})", ""},
  };
  for (const auto& b : bad) {
    auto r = parse_observer_context(b.body);
    ASSERT_FALSE(r) << b.what;
    EXPECT_NE(r.error().find(b.message), std::string::npos) << b.what << ": " << r.error();
  }
}

// Every reader, fed damaged variants of a document it accepts: each must fail
// cleanly (and under the sanitizers, without a fault).
TEST(AllReaders, RefuseDamagedInput) {
  struct Reader {
    const char* name;
    std::function<bool(std::string_view)> reads;
    std::string good;
  };
  const std::vector<Reader> readers = {
      {"journal", [](auto b) { return parse_journal(b).has_value(); },
       R"({"app:code":{"label":"Code","kind":"app","task_id":"","space_id":"","secs":120,"task_label":"","sources":{"code":120}}})"},
      {"days filed", [](auto b) { return parse_days_filed(b).has_value(); },
       R"({"2026-03-01":{"at":1,"blocks":2,"secs":3,"auto":true,"dismissed":["a"],"picks":{"k":"t"},"clients":{}}})"},
      {"corrections", [](auto b) { return parse_corrections(b).has_value(); },
       R"([{"space_id":"s","client":"c","app":"a","title":"t","at":5}])"},
      {"places", [](auto b) { return parse_places(b).has_value(); },
       R"({"p":{"space_id":"s","agreed":1,"unsure":0,"mixed":false,"last_at":5,"checked_day":""}})"},
      {"context", [](auto b) { return parse_observer_context(b).has_value(); },
       R"({"spaces":[{"id":"s","key":"k","name":"n","keywords":["a"]}],"tasks":[],"ai":{"state":"on"}})"},
      {"reply", [](auto b) { return parse_reply(b).has_value(); }, R"({"already":true,"error":"e"})"},
      {"ended", [](auto b) { return parse_ended(b).has_value(); }, R"({"ended":2})"},
      {"api error", [](auto b) { return parse_api_error(b).has_value(); }, R"({"error":"e"})"},
      {"refusal", [](auto b) { return parse_refusal_body(b).has_value(); }, R"({"ai":{"state":"off"}})"},
      {"classify", [](auto b) { return parse_classify_body(b).has_value(); }, R"({"spaceId":"s","name":"n","sure":0.9})"},
      {"task", [](auto b) { return parse_task_body(b).has_value(); }, R"({"taskId":"t"})"},
      {"versions", [](auto b) { return parse_versions(b).has_value(); }, R"({"desktop":"1","extension":"2","extensionUrl":"u"})"},
  };
  for (const auto& r : readers) {
    ASSERT_TRUE(r.reads(r.good)) << r.name;
    for (size_t n = 0; n < r.good.size(); ++n)
      EXPECT_FALSE(r.reads(std::string_view(r.good).substr(0, n))) << r.name << " truncated to " << n;
    std::vector<std::pair<const char*, std::string>> damaged = {
        {"byte order mark", "\xEF\xBB\xBF" + r.good},
        {"a second value", r.good + r.good},
        {"a string instead", "\"text\""},
        {"a number instead", "42"},
        {"deep nesting", std::string(100'000, '[') + std::string(100'000, ']')},
        {"huge number", std::string(100'000, '9')},
        {"garbage", std::string("\xFF\xFE\x00\x01", 4)},
    };
    // The first string value made invalid UTF-8.
    if (size_t q = r.good.find(":\""); q != std::string::npos) {
      std::string s = r.good;
      s.insert(q + 2, "\xC3");
      damaged.emplace_back("invalid UTF-8", s);
    }
    // The first key given twice.
    if (size_t q = r.good.find("\":"); q != std::string::npos) {
      size_t open = r.good.rfind('{', q);
      size_t end = r.good.find_first_of(",}", q);
      std::string first = r.good.substr(open + 1, end - open - 1);
      if (first.find('{') == std::string::npos) {
        std::string s = r.good;
        s.insert(open + 1, first + ",");
        damaged.emplace_back("duplicate key", s);
      }
    }
    for (const auto& [what, bytes] : damaged) EXPECT_FALSE(r.reads(bytes)) << r.name << ": " << what;
  }
}

}  // namespace
}  // namespace qv
