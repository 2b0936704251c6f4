# Turns the benchmark's measurements (size MB or levels, input bytes,
# program, run, wall, user, sys, peak RSS in KiB, layout "tree", "one" or
# "deep" or "rejected", kind "first" or "rerun", exit status, and for the
# deep chain the lines found, for the rejected line the tool's log size in
# bytes; tab-separated) into Markdown tables with medians and each figure's
# ratio to the floor (on the deep chain: to find), then checks the targets:
# on the largest tree for the first run and the rerun, memory on every
# one-file corpus and on the rejected line, memory, time and completion on
# the deep chain.
# Needs gawk (asort). -v fs_type=... names the file system of the folders.
BEGIN { FS = "\t" }

{
  if ($9 == "deep") corpus = "deep chain, " $1 " folders"
  else if ($9 == "rejected") corpus = $1 " MB, one line without a header"
  else corpus = $1 " MB" ($9 == "one" ? ", one file" : "") ($10 == "rerun" ? ", rerun" : "")
  key = corpus SUBSEP $3
  n = ++runs[key]
  wall[key, n] = $5; user[key, n] = $6; sys[key, n] = $7; cpu[key, n] = $6 + $7; rss[key, n] = $8
  status[key, n] = $11; extra[key, n] = $12
  input[corpus] = $2
  if (!(corpus in seen_corpus)) {
    seen_corpus[corpus] = 1; corpora[++corpus_count] = corpus
    layout[corpus] = $9; kind[corpus] = $10; size[corpus] = $1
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

function verdict(ok) {
  ++targets
  if (!ok) ++missed
  return ok ? "holds" : "MISSED"
}

# The targets against the floor, and the peak memory against the input: all
# of them on a tree; on one huge file only the memory is a target, and the
# times are shown for information.
function check_targets(c, times_are_targets,    tw, fw, tc, fc, tu, fu, tr) {
  printf "Targets on the %s corpus (%d runs each, medians):\n\n", c, runs[c SUBSEP "tool"]
  tw = med[c, "tool", "wall"]; fw = med[c, "floor", "wall"]
  tc = med[c, "tool", "cpu"]; fc = med[c, "floor", "cpu"]
  tu = med[c, "tool", "user"]; fu = med[c, "floor", "user"]
  tr = med[c, "tool", "rss"] * 1024
  if (times_are_targets) {
    printf "- tool wall time / floor: %.2f (at most 1.10): %s\n", tw / fw, verdict(tw <= 1.10 * fw)
    printf "- tool CPU time (user + sys) / floor: %.2f (at most 1.10): %s\n", tc / fc, \
      verdict(tc <= 1.10 * fc)
    printf "- tool user time / floor: %.2f (for information)\n", tu / fu
  } else {
    printf "- tool wall time / floor: %.2f, CPU time / floor: %.2f, user time / floor: %.2f" \
      " (for information)\n", tw / fw, tc / fc, tu / fu
  }
  printf "- tool peak memory / input size: %.2f (at most 1.3): %s\n", tr / input[c], verdict(tr <= 1.3 * input[c])
}

# On the deep chain: every run finishes with status 0 and files every level's
# line; peak memory at most 200 MB and wall time at most 3 times find's.
function check_deep(c,    key, n, i, failed, short, levels, tw, fw, tr, how) {
  key = c SUBSEP "tool"; n = runs[key]; levels = size[c]
  printf "Targets on the %s (%d runs each, medians):\n\n", c, n
  failed = 0; short = 0; how = ""
  for (i = 1; i <= n; i++) {
    if (status[key, i] != 0) { ++failed; how = how " " status[key, i] }
    else if (extra[key, i] != levels) ++short
  }
  printf "- tool finishes (status 0) with all %d lines in its summaries, every run: %s\n", levels, \
    verdict(failed == 0 && short == 0)
  if (failed) printf "  (%d of %d runs failed, status%s)\n", failed, n, how
  if (short) printf "  (%d of %d runs filed fewer lines)\n", short, n
  tr = med[c, "tool", "rss"]
  printf "- tool peak memory: %.1f MiB (at most 200 MB): %s\n", tr / 1024, verdict(tr * 1024 <= 200e6)
  tw = med[c, "tool", "wall"]; fw = med[c, "find", "wall"]
  printf "- tool wall time / find: %.2f, %.3f s against %.3f s (at most 3): %s\n", tw / fw, tw, fw, \
    verdict(tw <= 3 * fw)
}

# On one line without a header, which the tool rejects: peak memory at most
# 1.5 times the file (the text once, nothing copied from it), and the size of
# the log that names the line.
function check_rejected(c,    key, tr) {
  key = c SUBSEP "tool"
  printf "Targets on the %s (%d runs each, medians):\n\n", c, runs[key]
  tr = med[c, "tool", "rss"] * 1024
  printf "- tool peak memory / input size: %.2f (at most 1.5): %s\n", tr / input[c], \
    verdict(tr <= 1.5 * input[c])
  printf "- log.txt: %d bytes, the line shown cut (for information)\n", extra[key, runs[key]]
}

function summarize(c, p,    key, n) {
  key = c SUBSEP p; n = runs[key]
  med[c, p, "wall"] = median(wall, key, n); med[c, p, "user"] = median(user, key, n)
  med[c, p, "sys"] = median(sys, key, n); med[c, p, "cpu"] = median(cpu, key, n)
  med[c, p, "rss"] = median(rss, key, n)
}

# The columns every table shares, up to the peak memory.
function row_start(c, p,    key, n) {
  key = c SUBSEP p; n = runs[key]
  printf "| %s | %s | %.3f (%.3f-%.3f) | %.3f | %.3f | %.3f | %.1f |", c, p, med[c, p, "wall"], \
    extreme(wall, key, n, 0), extreme(wall, key, n, 1), med[c, p, "user"], med[c, p, "sys"], \
    med[c, p, "cpu"], med[c, p, "rss"] / 1024
}

END {
  printf "Folders on %s%s.\n\n", fs_type == "" ? "an unnamed file system" : fs_type, \
    fs_type ~ /^(tmpfs|ramfs)$/ ? " (in memory: the targets are meant for the disk)" : ""
  print "| corpus | program | wall s, median (min-max) | user s | sys s | cpu s | peak MiB | wall / floor | user / floor | cpu / floor | peak / floor | peak / input |"
  print "|---|---|---|---|---|---|---|---|---|---|---|---|"
  for (s = 1; s <= corpus_count; s++) {
    c = corpora[s]
    if (layout[c] == "deep") continue
    for (p = 1; p <= program_count; p++) if (runs[c, programs[p]] > 0) summarize(c, programs[p])
    for (p = 1; p <= program_count; p++) {
      q = programs[p]
      if (runs[c, q] == 0) continue
      row_start(c, q)
      printf " %s | %s | %s | %s | %s |\n", ratio(med[c, q, "wall"], med[c, "floor", "wall"]), \
        ratio(med[c, q, "user"], med[c, "floor", "user"]), ratio(med[c, q, "cpu"], med[c, "floor", "cpu"]), \
        ratio(med[c, q, "rss"], med[c, "floor", "rss"]), ratio(med[c, q, "rss"] * 1024, input[c])
    }
  }
  for (s = 1; s <= corpus_count; s++) {
    c = corpora[s]
    if (layout[c] != "deep") continue
    print ""
    print "| corpus | program | wall s, median (min-max) | user s | sys s | cpu s | peak MiB | wall / find | exit status of each run | lines found (last run) |"
    print "|---|---|---|---|---|---|---|---|---|---|"
    for (p = 1; p <= program_count; p++) {
      q = programs[p]; key = c SUBSEP q
      if (runs[key] == 0) continue
      summarize(c, q)
    }
    for (p = 1; p <= program_count; p++) {
      q = programs[p]; key = c SUBSEP q
      if (runs[key] == 0) continue
      row_start(c, q)
      all = status[key, 1]
      for (i = 2; i <= runs[key]; i++) all = all " " status[key, i]
      printf " %s | %s | %s |\n", ratio(med[c, q, "wall"], med[c, "find", "wall"]), all, extra[key, runs[key]]
    }
  }
  tree_count = 0
  for (s = 1; s <= corpus_count; s++) {
    c = corpora[s]
    if (layout[c] == "tree" && kind[c] == "first") trees[++tree_count] = c
  }
  if (tree_count > 0) {
    big = trees[tree_count]; small = trees[1]
    print ""
    check_targets(big, 1)
    tw = med[big, "tool", "wall"]
    for (p = 1; p <= program_count; p++) {
      if (programs[p] !~ /awk/ || runs[big, programs[p]] == 0) continue
      aw = med[big, programs[p], "wall"]
      printf "- tool faster than %s: %.3f s against %.3f s: %s\n", programs[p], tw, aw, verdict(tw < aw)
    }
    if (tree_count > 1) {
      grow = tw / med[small, "tool", "wall"]
      limit = 1.1 * size[big] / size[small]
      printf "- tool wall time %s / %s: %.2f (at most %.1f): %s\n", big, small, grow, limit, verdict(grow <= limit)
    }
    rerun = big ", rerun"
    if (rerun in seen_corpus) {
      print ""
      check_targets(rerun, 1)
    }
  }
  for (s = 1; s <= corpus_count; s++) {
    if (layout[corpora[s]] != "one") continue
    print ""
    check_targets(corpora[s], 0)
  }
  for (s = 1; s <= corpus_count; s++) {
    if (layout[corpora[s]] != "rejected") continue
    print ""
    check_rejected(corpora[s])
  }
  for (s = 1; s <= corpus_count; s++) {
    if (layout[corpora[s]] != "deep") continue
    print ""
    check_deep(corpora[s])
  }
  printf "\n%d of %d targets hold%s.\n", targets - missed, targets, missed ? ", " missed " MISSED" : ""
}
