/*
 * Builds payroll export lines by appending them to a caller's string, with every varying part
 * drawn from the caller's generator. A block repeats the single-line function, which writes the
 * key once and then redraws the rest until its length fits. The generator's state runs on through
 * all calls, so adding, removing or reordering a draw changes every later line of the same seed.
 */
#include "corpus/export_lines.hpp"

#include <cstdio>

namespace bench {
namespace {

// Both bounds are inclusive and count bytes, not characters: an umlaut in UTF-8 takes two. The key
// and the line end are not included.
constexpr std::size_t MIN_TAIL = 50;
constexpr std::size_t MAX_TAIL = 130;

// Length and order matter for reproducible output: with 24 names, a draw of 25 gives index 1,
// "Schäfer".
constexpr std::string_view SURNAMES[] = {
    "Müller",   "Schäfer", "Weiß",   "Groß",   "Köhler",     "Bäcker", "Schröder", "Jürgens",
    "Hoffmann", "Schmidt", "Meyer",  "Fuchs",  "Krämer",     "Böhm",   "Günther",  "Löwe",
    "Wagner",   "Becker",  "Schulz", "Hübner", "Zimmermann", "Strauß", "Kühn",     "Dreßler"};
constexpr std::string_view FIRST_NAMES[] = {
    "Jürgen", "Jörg",  "Björn",      "Günter",      "Anna",       "Lena",   "Sören",
    "Zoë",    "Käthe", "André",      "Renée",       "Maximilian", "Sophie", "Uwe",
    "Gisela", "Ömer",  "Hans-Peter", "Marie-Luise", "Tobias",     "Özlem"};
constexpr std::string_view WAGE_TYPES[] = {"Gehalt",
                                           "Stundenlohn",
                                           "Überstunden 25%",
                                           "Urlaubsgeld",
                                           "Weihnachtsgeld",
                                           "Fahrtkostenzuschuss",
                                           "Vermögenswirksame Leistungen",
                                           "Krankengeldzuschuss",
                                           "Sachbezug Jobticket",
                                           "Nachtzuschlag steuerfrei",
                                           "Sonntagszuschlag",
                                           "Einmalzahlung"};
constexpr std::string_view REMARKS[] = {"Korrektur Vormonat",
                                        "lt. Vereinbarung vom 12.03.",
                                        "anteilig",
                                        "Nachzahlung für Februar",
                                        "Rückrechnung",
                                        "Änderung Steuerklasse",
                                        "Eintritt zum 15.",
                                        "Austritt, Resturlaub abgegolten",
                                        "gemäß Betriebsvereinbarung"};

// `format` must consume exactly one unsigned long. The longest possible result here, "KST" plus 20
// digits, still fits the buffer.
void append_number(std::string& out, const char* format, unsigned long value) {
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, format, value);
  out.append(digits, static_cast<std::size_t>(n));
}

void append_field(std::string& out, std::string_view field) {
  out += field;
  out += ';';
}

// The fields after the key, each closed by ";" except the last (the remark).
void append_tail(SplitMix64& rng, const ExportKey& key, std::string& out) {
  append_number(out, "%05lu;", rng.between(1, 4999));
  append_field(out, rng.pick(SURNAMES));
  append_field(out, rng.pick(FIRST_NAMES));
  append_number(out, "%04lu;", rng.between(1000, 9899));
  append_field(out, rng.pick(WAGE_TYPES));
  // Sign, whole part and cents are separate statements, which fixes the order of their draws; 12
  // and 5 give "12,05".
  if (rng.chance(8)) out += '-';
  append_number(out, "%lu,", rng.between(0, 8999));
  append_number(out, "%02lu;", rng.between(0, 99));
  // Stopping at day 28 keeps the date valid in February too.
  append_number(out, "%02lu.", rng.between(1, 28));
  // Padded here, unlike in the key: month 3 is "3;" there and "03." in this date.
  append_number(out, "%02lu.", key.month);
  append_number(out, "%04lu;", key.year);
  if (rng.chance(70)) append_number(out, "KST%03lu", rng.between(100, 999));
  // Written even without a cost centre, so the number of fields stays constant.
  out += ';';
  if (rng.chance(35)) out += rng.pick(REMARKS);
}

}  // namespace

void append_export_line(SplitMix64& rng, const ExportKey& key, std::string& out) {
  append_number(out, "%lu;", key.client);
  append_number(out, "%lu;", key.month);
  append_number(out, "%lu;", key.year);
  const std::size_t tail_start = out.size();
  // Redraw the rare line whose tail falls outside the wanted length.
  while (true) {
    append_tail(rng, key, out);
    const std::size_t tail = out.size() - tail_start;
    if (tail >= MIN_TAIL && tail <= MAX_TAIL) return;
    // Drops only the rejected tail, keeping the key and earlier lines. The generator is not
    // rewound, so the next attempt draws new values.
    out.resize(tail_start);
  }
}

void append_client_block(SplitMix64& rng, const ExportKey& key, unsigned lines,
                         std::string_view line_end, std::string& out) {
  for (unsigned i = 0; i < lines; ++i) {
    append_export_line(rng, key, out);
    // The last line gets its end too; file_content relies on this when it cuts one off.
    out += line_end;
  }
}

}  // namespace bench
