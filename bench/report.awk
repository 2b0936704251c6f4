# Turns the benchmark's measurements (size MB, input bytes, program, run,
# wall, user, sys, peak RSS in KiB, layout "tree" or "one"; tab-separated)
# into one Markdown table with medians and each figure's ratio to the floor,
# then checks the targets on the largest tree, and the memory target on every
# one-file corpus.
# Needs gawk (asort).
BEGIN { FS = "\t" }

{
  corpus = $1 " MB" ($9 == "one" ? ", one file" : "")
  key = corpus SUBSEP $3
  n = ++runs[key]
  wall[key, n] = $5; user[key, n] = $6; sys[key, n] = $7; rss[key, n] = $8
  input[corpus] = $2
  if (!(corpus in seen_corpus)) {
    seen_corpus[corpus] = 1; corpora[++corpus_count] = corpus; layout[corpus] = $9; size[corpus] = $1
  }
  if (!($3 in seen_program)) { seen_program[$3] = 1; programs[++program_count] = $3 }
}

function median(values, key, count,    i, sorted, copy) {
  for (i = 1; i <= count; i++) copy[i] = values[key, i]
  asort(copy, sorted)
  return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
}

function extreme(values, key, count, want_max,    i, best) {
  best = values[key, 1]
  for (i = 2; i <= count; i++) {
    if (want_max ? values[key, i] > best : values[key, i] < best) best = values[key, i]
  }
  return best
}

function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }

function verdict(ok) { return ok ? "holds" : "MISSED" }

# The targets against the floor, and the peak memory against the input: all
# of them on a tree; on one huge file only the memory is a target, and the
# times are shown for information.
function check_targets(c, times_are_targets,    tw, fw, tu, fu, tr) {
  printf "Targets on the %s corpus (%d runs each, medians):\n\n", c, runs[c SUBSEP "tool"]
  tw = med[c, "tool", "wall"]; fw = med[c, "floor", "wall"]
  tu = med[c, "tool", "user"]; fu = med[c, "floor", "user"]
  tr = med[c, "tool", "rss"] * 1024
  if (times_are_targets) {
    printf "- tool wall time / floor: %.2f (at most 1.15): %s\n", tw / fw, verdict(tw <= 1.15 * fw)
    printf "- tool user time / floor: %.2f (at most 1.5): %s\n", tu / fu, verdict(tu <= 1.5 * fu)
  } else {
    printf "- tool wall time / floor: %.2f, user time / floor: %.2f (for information)\n", tw / fw, tu / fu
  }
  printf "- tool peak memory / input size: %.2f (at most 1.3): %s\n", tr / input[c], verdict(tr <= 1.3 * input[c])
}

END {
  print "| corpus | program | wall s, median (min-max) | user s | sys s | peak MiB | wall / floor | user / floor | peak / floor | peak / input |"
  print "|---|---|---|---|---|---|---|---|---|---|"
  for (s = 1; s <= corpus_count; s++) {
    c = corpora[s]
    floor_key = c SUBSEP "floor"
    fw = median(wall, floor_key, runs[floor_key])
    fu = median(user, floor_key, runs[floor_key])
    fr = median(rss, floor_key, runs[floor_key])
    for (p = 1; p <= program_count; p++) {
      key = c SUBSEP programs[p]
      n = runs[key]
      if (n == 0) continue
      w = median(wall, key, n); u = median(user, key, n); y = median(sys, key, n)
      r = median(rss, key, n)
      med[c, programs[p], "wall"] = w; med[c, programs[p], "user"] = u
      med[c, programs[p], "rss"] = r
      printf "| %s | %s | %.3f (%.3f-%.3f) | %.3f | %.3f | %.1f | %s | %s | %s | %s |\n", \
        c, programs[p], w, extreme(wall, key, n, 0), extreme(wall, key, n, 1), u, y, r / 1024, \
        ratio(w, fw), ratio(u, fu), ratio(r, fr), ratio(r * 1024, input[c])
    }
  }
  tree_count = 0
  for (s = 1; s <= corpus_count; s++) if (layout[corpora[s]] == "tree") trees[++tree_count] = corpora[s]
  if (tree_count > 0) {
    big = trees[tree_count]; small = trees[1]
    print ""
    check_targets(big, 1)
    tw = med[big, "tool", "wall"]
    for (p = 1; p <= program_count; p++) {
      if (programs[p] !~ /awk/) continue
      aw = med[big, programs[p], "wall"]
      printf "- tool faster than %s: %.3f s against %.3f s: %s\n", programs[p], tw, aw, verdict(tw < aw)
    }
    if (tree_count > 1) {
      grow = tw / med[small, "tool", "wall"]
      limit = 1.1 * size[big] / size[small]
      printf "- tool wall time %s / %s: %.2f (at most %.1f): %s\n", big, small, grow, limit, verdict(grow <= limit)
    }
  }
  for (s = 1; s <= corpus_count; s++) {
    if (layout[corpora[s]] != "one") continue
    print ""
    check_targets(corpora[s], 0)
  }
}
