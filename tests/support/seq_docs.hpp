// Sequence documents for the position tests, written from a short spec: a
// text (or list) made at the root key "seq" by one actor, its elements
// typed as a chain, with marks, late inserts and deletions laid over it by
// ops with later counters, so that a clock by counter sees a chosen part.
//
// Spec tokens, in sequence order:
//   a UTF-8 character   an element holding that character (Str)
//   #                   an element holding Int 1 (U+FFFC in a text)
//   [  {                a mark begin ("bold", true), expand clear / set
//   ]  }                a mark end, expand clear / set; the n-th end closes
//                       the n-th begin
//   +c                  element c inserted late (after every plain element)
//   ~c                  element c, deleted by a late op
// Counters: 1 the make op, then the plain elements in order, the late
// elements, each mark begin with its end right after it, the deletes.
// A plain element is inserted after the plain element before it, a late
// element after the element of any kind before it, a mark after the token
// before it (the head for the first), which puts the rows in spec order.
// Example: "a{b]" gives a = 2, b = 3, begin = 4 (after a), end = 5 (after
// b); rows: make, a, begin, b, end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/history_writer.hpp"
#include "support/op_set_docs.hpp"

namespace ulno_test::seq {

struct SeqDoc {
  doc::Document document;
  std::vector<doc::Id> ids;       // per token (each late or deleted element once)
  std::uint32_t last_plain = 1;   // the counter of the last plain element
  std::uint32_t last_insert = 1;  // the counter of the last element or mark
};

inline SeqDoc seq_doc(std::string_view spec, doc::Action make = doc::Action::MakeText) {
  struct Token {
    char kind;  // 'c' element, '[' begin, ']' end
    std::string text;
    bool late = false;
    bool deleted = false;
    bool expand = false;
    bool number = false;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < spec.size();) {
    Token t{'c', {}};
    const char c = spec[i];
    if (c == '[' || c == '{' || c == ']' || c == '}') {
      t.kind = c == '[' || c == '{' ? '[' : ']';
      t.expand = c == '{' || c == '}';
      tokens.push_back(t);
      i += 1;
      continue;
    }
    if (c == '+' || c == '~') {
      t.late = c == '+';
      t.deleted = c == '~';
      i += 1;
    }
    const auto lead = static_cast<unsigned char>(spec[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    t.text = std::string(spec.substr(i, n));
    t.number = t.text == "#";
    tokens.push_back(t);
    i += n;
  }
  SeqDoc out;
  out.ids.resize(tokens.size());
  std::uint64_t next = 2;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (tokens[k].kind == 'c' && tokens[k].late == (pass == 1)) out.ids[k] = doc::Id{next++, 0};
    }
    if (pass == 0) out.last_plain = static_cast<std::uint32_t>(next - 1);
  }
  std::vector<std::size_t> begins;
  std::size_t closed = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind == '[') {
      out.ids[k] = doc::Id{next, 0};
      next += 2;
      begins.push_back(k);
    } else if (tokens[k].kind == ']') {
      out.ids[k] = doc::Id{out.ids[begins.at(closed++)].counter + 1, 0};
    }
  }
  out.last_insert = static_cast<std::uint32_t>(next - 1);

  history::Change change;
  const doc::Id obj{1, 0};
  change.ops.resize(next - 1);
  change.ops[0] = history::Op{.key = doc::Key::map("seq"), .action = make};
  doc::Key after_plain = doc::Key::head();
  doc::Key after_elem = doc::Key::head();
  doc::Key after_token = doc::Key::head();
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    history::Op op{.obj = obj, .key = after_token, .insert = true};
    if (t.kind == 'c') op.key = t.late ? after_elem : after_plain;
    after_token = doc::Key::elem(out.ids[k]);
    if (t.kind == 'c') {
      op.value = t.number ? doc::Scalar{doc::Scalar::Int{1}} : str(t.text.c_str());
      after_elem = after_token;
      if (!t.late) after_plain = after_token;
    } else {
      op.action = doc::Action::Mark;
      op.expand = t.expand;
      if (t.kind == '[') {
        op.value = doc::Scalar{doc::Scalar::Boolean{true}};
        op.mark_name = "bold";
      }
    }
    change.ops[out.ids[k].counter - 1] = op;
  }
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (!tokens[k].deleted) continue;
    change.ops.push_back(history::Op{.obj = obj,
                                     .key = doc::Key::elem(out.ids[k]),
                                     .action = doc::Action::Delete,
                                     .pred = {out.ids[k]}});
  }
  history::History h{{ChunkBytes{0x01}}, {change}};
  out.document = history::write(h).document;
  return out;
}

}  // namespace ulno_test::seq
