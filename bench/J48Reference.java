// The reference side of bench/c45_db.py: Weka's J48 with the classification page's defaults
// (-C 0.25 -M 2), built and evaluated on its own training data in one JVM that stays up, so every
// timed round after the first ones runs warm code.
//
// It reads commands from standard input, one per line, and answers each with one line:
//   load NAME FILE.arff   reads a data set (class: the last attribute)   -> "loaded NAME ROWS"
//   run NAME              one round on it                                -> "round BUILD EVAL LEAVES CORRECT"
//   quit
// BUILD and EVAL are seconds: buildClassifier, and evaluateModel on the same instances plus the
// three report texts (summary, per-class detail, confusion matrix). LEAVES is the tree's number
// of leaves, CORRECT the instances classified correctly.
//
// bench/c45_db.py compiles this file against /usr/share/java/weka.jar at run time.

import java.io.BufferedReader;
import java.io.FileReader;
import java.io.InputStreamReader;
import java.util.HashMap;
import java.util.Map;

import weka.classifiers.Evaluation;
import weka.classifiers.trees.J48;
import weka.core.Instances;
import weka.core.Utils;

public class J48Reference {
  public static void main(String[] args) throws Exception {
    Map<String, Instances> sets = new HashMap<>();
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, "UTF-8"));
    String line;
    while ((line = in.readLine()) != null) {
      String[] words = line.trim().split(" ", 3);
      if (words[0].equals("quit")) {
        break;
      } else if (words[0].equals("load")) {
        Instances data = new Instances(new BufferedReader(new FileReader(words[2])));
        data.setClassIndex(data.numAttributes() - 1);
        sets.put(words[1], data);
        System.out.println("loaded " + words[1] + " " + data.numInstances());
      } else if (words[0].equals("run")) {
        Instances data = sets.get(words[1]);
        long started = System.nanoTime();
        J48 tree = new J48();
        tree.setOptions(Utils.splitOptions("-C 0.25 -M 2"));
        tree.buildClassifier(data);
        long built = System.nanoTime();
        Evaluation evaluation = new Evaluation(data);
        evaluation.evaluateModel(tree, data);
        String report = evaluation.toSummaryString() + evaluation.toClassDetailsString()
            + evaluation.toMatrixString();
        long evaluated = System.nanoTime();
        if (report.isEmpty()) throw new IllegalStateException("no report");
        System.out.println("round " + (built - started) / 1e9 + " " + (evaluated - built) / 1e9
            + " " + (long) tree.measureNumLeaves() + " " + (long) evaluation.correct());
      } else {
        throw new IllegalArgumentException("unknown command: " + line);
      }
      System.out.flush();
    }
  }
}
