# Turns the benchmark's measurements (size, input bytes, program, run, wall,
# user, sys, peak RSS in KiB; tab-separated) into one Markdown table with
# medians and each figure's ratio to the floor, then checks the targets on
# the largest corpus. Needs gawk (asort).
BEGIN { FS = "\t" }

{
  key = $1 SUBSEP $3
  n = ++runs[key]
  wall[key, n] = $5; user[key, n] = $6; sys[key, n] = $7; rss[key, n] = $8
  input[$1] = $2
  if (!($1 in seen_size)) { seen_size[$1] = 1; sizes[++size_count] = $1 }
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

END {
  print "| corpus | program | wall s, median (min-max) | user s | sys s | peak MiB | wall / floor | user / floor | peak / floor | peak / input |"
  print "|---|---|---|---|---|---|---|---|---|---|"
  for (s = 1; s <= size_count; s++) {
    size = sizes[s]
    floor_key = size SUBSEP "floor"
    fw = median(wall, floor_key, runs[floor_key])
    fu = median(user, floor_key, runs[floor_key])
    fr = median(rss, floor_key, runs[floor_key])
    for (p = 1; p <= program_count; p++) {
      key = size SUBSEP programs[p]
      c = runs[key]
      w = median(wall, key, c); u = median(user, key, c); y = median(sys, key, c)
      r = median(rss, key, c)
      med[size, programs[p], "wall"] = w; med[size, programs[p], "user"] = u
      med[size, programs[p], "rss"] = r
      printf "| %s MB | %s | %.3f (%.3f-%.3f) | %.3f | %.3f | %.1f | %s | %s | %s | %s |\n", \
        size, programs[p], w, extreme(wall, key, c, 0), extreme(wall, key, c, 1), u, y, r / 1024, \
        ratio(w, fw), ratio(u, fu), ratio(r, fr), ratio(r * 1024, input[size])
    }
  }
  big = sizes[size_count]; small = sizes[1]
  print ""
  printf "Targets on the %s MB corpus (%d runs each, medians):\n\n", big, runs[big SUBSEP "tool"]
  tw = med[big, "tool", "wall"]; fw = med[big, "floor", "wall"]
  printf "- tool wall time / floor: %.2f (at most 1.15): %s\n", tw / fw, verdict(tw <= 1.15 * fw)
  tu = med[big, "tool", "user"]; fu = med[big, "floor", "user"]
  printf "- tool user time / floor: %.2f (at most 1.5): %s\n", tu / fu, verdict(tu <= 1.5 * fu)
  for (p = 1; p <= program_count; p++) {
    if (programs[p] !~ /awk/) continue
    aw = med[big, programs[p], "wall"]
    printf "- tool faster than %s: %.3f s against %.3f s: %s\n", programs[p], tw, aw, verdict(tw < aw)
  }
  tr = med[big, "tool", "rss"] * 1024
  printf "- tool peak memory / input size: %.2f (at most 1.3): %s\n", tr / input[big], verdict(tr <= 1.3 * input[big])
  if (size_count > 1) {
    grow = tw / med[small, "tool", "wall"]
    limit = 1.1 * big / small
    printf "- tool wall time %s MB / %s MB: %.2f (at most %.1f): %s\n", big, small, grow, limit, verdict(grow <= limit)
  }
}
