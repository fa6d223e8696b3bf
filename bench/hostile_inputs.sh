#!/bin/sh
# Peak memory and time of `enroll offer`, `dev-cp bundle` and `node status`
# on the hostile inputs of hostile_json.py (made once in <dir>):
#   bench/hostile_inputs.sh <zidazavavide> <dir>
set -eu
z=$(realpath "$1"); here=$(dirname "$(realpath "$0")"); mkdir -p "$2"; cd "$2"
if [ ! -e offer.json ]; then
  "$z" node init --state s.json --force >/dev/null
  "$z" dev-cp keygen --control-plane-id cp-one --out key.json >/dev/null
  "$z" dev-cp offer --key key.json --node-hint "$(sed -n 's/.*"node_id": "\(.*\)".*/\1/p' s.json)" \
    --out offer.json >/dev/null
fi
node=$(sed -n 's/.*"node_id": "\(.*\)".*/\1/p' s.json)
printf '[]' >services.json
gen() { [ -e "$1" ] || python3 "$here/hostile_json.py" "${source:-offer.json}" "$@"; }
gen arrays.json arrays 15000000; gen objects.json objects 15000000
gen colliding.json colliding 20000; gen plain.json plain 20000; gen members.json members 20000
gen payload-arrays.json arrays 15000000 payload; gen payload-colliding.json colliding 20000 payload
measure() {
  /usr/bin/time -f '%M KiB %U+%S s cpu %e s' -o time.txt "$@" >out.txt 2>&1 || true
  printf '%-30s %-36s %s\n' "$name" "$(cat time.txt | tail -1)" "$(head -c 60 out.txt)"
}
for f in offer arrays objects colliding plain members payload-arrays payload-colliding; do
  name="enroll offer $f"; cp s.json t.json; measure "$z" enroll offer "$f.json" --state t.json
  name="dev-cp bundle $f"
  measure "$z" dev-cp bundle --key key.json --offer "$f.json" --node-id "$node" \
    --version 1 --services services.json --out bundle.json
done
# The state's enrollment object is read whole before its status is known.
source=s.json gen state-arrays.json arrays 15000000 enrollment
source=s.json gen state-colliding.json colliding 20000 enrollment
for f in state-arrays state-colliding; do name="node status $f"; measure "$z" node status --state "$f.json"; done
