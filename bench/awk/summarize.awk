# The summary run written in awk, as a baseline for the benchmark (runs under
# gawk and mawk). Reads the names of the export files from standard input,
# accepts a file only if every line contains the entry header, groups the
# lines by their first three fields and writes one summary file per group
# with CR LF line ends, keeping one output file open at a time.
# Limits: a CR before the end of an unterminated last line is dropped, and
# neither UTF-8 nor the safety of the key in a file name is checked.
BEGIN {
  while ((getline path < "-") > 0) read_export(path)
  write_summaries()
}

function read_export(path,    n, line, i, key) {
  n = 0
  while ((getline line < path) > 0) {
    sub(/\r$/, "", line)
    if (line !~ /[0-9];[0-9][0-9]?;[0-9][0-9][0-9][0-9];/) {
      close(path)
      return
    }
    pending[++n] = line
  }
  close(path)
  for (i = 1; i <= n; i++) {
    match(pending[i], /^[^;]*;[^;]*;[^;]*/)
    key = substr(pending[i], 1, RLENGTH)
    if (!(key in count)) order[++groups] = key
    lines[key, ++count[key]] = pending[i]
  }
}

function write_summaries(    g, key, name, i) {
  for (g = 1; g <= groups; g++) {
    key = order[g]
    name = key
    gsub(/;/, "_", name)
    name = "Zusammenfassung_" name ".txt"
    for (i = 1; i <= count[key]; i++) printf "%s\r\n", lines[key, i] > name
    close(name)
  }
}
