# Literal command substitutions: 200 back-quoted programs whose words hold
# nothing to expand.
for a in 0 1; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  for c in 0 1 2 3 4 5 6 7 8 9; do
   x=`/bin/echo abc`
  done
 done
done
echo $x
