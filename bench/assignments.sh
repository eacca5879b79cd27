# Programs with an assignment prefix: 300 programs started, each with a
# variable of its own.
for a in 0 1 2; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  for c in 0 1 2 3 4 5 6 7 8 9; do
   V=$a$b$c /bin/true
  done
 done
done
echo $a$b$c
