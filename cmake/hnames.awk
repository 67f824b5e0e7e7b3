# The names a header declares at global scope or directly in namespace
# tolvenka (functions, variables, types, constants), one a line, for
# mancheck.sh.  The project's own header style is what it reads: no macro
# makes a declaration, preprocessor lines are passed over.
function flush(  s, m) {
  s = stmt; stmt = ""
  gsub(/\[\[[^]]*\]\]/, "", s)
  gsub(/__attribute__ *\(\(.*\)\)/, "", s)
  sub(/^[ \t]+/, "", s)
  if (s == "" || s ~ /^(static_assert|using namespace|return|public:|private:)/) return ""
  if (match(s, /^namespace( +[A-Za-z_][A-Za-z0-9_]*)? *$/)) return "ns"
  if (match(s, /^(struct|class|union|enum( class| struct)?) +[A-Za-z_][A-Za-z0-9_]*/)) {
    m = substr(s, RSTART, RLENGTH); sub(/.* /, "", m); print m; return "type"
  }
  if (match(s, /^using +[A-Za-z_][A-Za-z0-9_]* *=/)) {
    m = substr(s, RSTART, RLENGTH); sub(/^using +/, "", m); sub(/ *=$/, "", m); print m; return "type"
  }
  if (s ~ /^extern/ && match(s, /\( *\* *[A-Za-z_][A-Za-z0-9_]* *\)/)) {  # a pointer to a function
    m = substr(s, RSTART, RLENGTH); gsub(/[()* ]/, "", m); print m; return "var"
  }
  if (match(s, /[A-Za-z_][A-Za-z0-9_]* *\(/)) {  # a function
    m = substr(s, RSTART, RLENGTH); sub(/ *\($/, "", m); print m; return "fn"
  }
  sub(/ *=.*/, "", s); sub(/ *\[.*/, "", s)
  if (match(s, /[A-Za-z_][A-Za-z0-9_]*$/)) { print substr(s, RSTART, RLENGTH); return "var" }
  return ""
}
BEGIN { depth = 0; other = 0; stmt = ""; cont = 0 }
{
  line = $0
  if (cont || line ~ /^[ \t]*#/) { cont = (line ~ /\\$/); next }
  sub(/\/\/.*/, "", line)
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (other) {
      if (c == "{") other++
      else if (c == "}") other--
      continue
    }
    if (c == "{") {
      s = stmt
      k = flush()
      if (k == "ns") {
        n = s; sub(/^[ \t]*namespace */, "", n); sub(/ *$/, "", n)
        ns[++depth] = n
      } else if (k != "" || s ~ /[^ \t]/) other = 1
      else other = 1
    } else if (c == "}") {
      if (depth > 0) depth--
      stmt = ""
    } else if (c == ";") {
      if (depth == 0 || (depth == 1 && ns[1] == "tolvenka")) flush()
      else stmt = ""
    } else stmt = stmt c
  }
  stmt = stmt " "
}
