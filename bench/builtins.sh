# Builtin loop: 200,000 passes of an assignment, a case and a test, with no
# program started.  Five nested loops over digit lists make the passes.
n=none
m=none
for a in 0 1; do
 for b in 0 1 2 3 4 5 6 7 8 9; do
  for c in 0 1 2 3 4 5 6 7 8 9; do
   for d in 0 1 2 3 4 5 6 7 8 9; do
    for e in 0 1 2 3 4 5 6 7 8 9; do
     for f in 0 1 2 3 4 5 6 7 8 9; do
      x=$e$f
      case $x in
      7?) n=$x ;;
      *9) ;;
      esac
      [ "$x" = 42 ] && m=$a$b$c$d
     done
    done
   done
  done
 done
done
echo "$n $m"
