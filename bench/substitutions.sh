# Command substitutions: 200 back-quoted commands, each running a program.
for a in 0 1; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  for c in 0 1 2 3 4 5 6 7 8 9; do
   x=`/bin/echo $a$b$c`
  done
 done
done
echo $x
